// Links between areas that must hold from the moment the library loads (atomic holders only; links
// to holders that are plain globals are made by InitAppCfg).
#include "compat/clientlogsts/start.h"
#include "export/api_impl/core_manager/core_manager.h"
#include "export/api_impl/listener/event_queues.h"
#include "export/api_impl/logined_nodes/app_event.h"
#include "export/api_impl/startup/neighbours.h"

namespace pc::api_impl::wiring {
namespace {

[[maybe_unused]] const bool kLinked = [] {
  core_manager::SetAppListenerQueueQuitter(&listener::quitAppListenerQueue);
  // A sign-in, sign-out or purge that changes the saved sign-ins tells the host.
  logined_nodes::InstallLoginedNodesEmitter();
  startup::SetLogShippingStarter(
      [](std::string_view productId, std::string_view appVer) { clientlogsts::Start(productId, appVer); });
  return true;
}();

}  // namespace
}  // namespace pc::api_impl::wiring
