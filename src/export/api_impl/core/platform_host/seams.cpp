#include "export/api_impl/core/platform_host/seams.h"

#include <mutex>
#include <shared_mutex>

namespace pc::api_impl::core_platform_host {
namespace {

std::shared_mutex g_mu;
// Never destroyed: tasks still running while the process exits read it.
EngineConnControl& connSlot() {
  static auto* slot = new EngineConnControl();
  return *slot;
}
// Never destroyed: tasks still running while the process exits read it.
ListenerBridgeHandlers& bridgeSlot() {
  static auto* slot = new ListenerBridgeHandlers();
  return *slot;
}

}  // namespace

void SetEngineConnControl(EngineConnControl control) {
  std::unique_lock lk(g_mu);
  connSlot() = std::move(control);
}

EngineConnControl engineConnControl() {
  std::shared_lock lk(g_mu);
  return connSlot();
}

void SetListenerBridgeHandlers(ListenerBridgeHandlers handlers) {
  std::unique_lock lk(g_mu);
  bridgeSlot() = std::move(handlers);
}

ListenerBridgeHandlers listenerBridgeHandlers() {
  std::shared_lock lk(g_mu);
  return bridgeSlot();
}

}  // namespace pc::api_impl::core_platform_host
