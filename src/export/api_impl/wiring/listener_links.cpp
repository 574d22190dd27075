// Links the event queues and held slot events to the core manager and the saved sign-ins.
#include "export/api_impl/core_manager/core_manager.h"
#include "export/api_impl/listener/event_queues.h"
#include "export/api_impl/session_persist/session_persist.h"
#include "export/api_impl/slot_events/seams.h"

namespace pc::api_impl::wiring {
namespace {

bool HasLoginedEntry(std::string_view node, std::string_view account) {
  return core_manager::findLoginedEntry(node, account).has_value();
}

[[maybe_unused]] const bool kLinked = [] {
  slot_events::SetLoginedEntryLookup(&HasLoginedEntry);
  slot_events::SetLoginSessionRemover(&session_persist::removeLoginSession);
  core_manager::SetAppListenerQueueQuitter(&listener::quitAppListenerQueue);
  return true;
}();

}  // namespace
}  // namespace pc::api_impl::wiring
