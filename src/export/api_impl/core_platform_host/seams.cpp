/*
 * Holds two process-wide values, the connection control and the listener bridge handlers, behind
 * one reader-writer lock. A setter replaces the whole value and a getter returns a copy, so
 * callers use it with the lock already released.
 */
#include "export/api_impl/core_platform_host/seams.h"

#include <mutex>
#include <shared_mutex>

namespace pc::api_impl::core_platform_host {
namespace {

std::shared_mutex g_mu;
EngineConnControl g_conn;
ListenerBridgeHandlers g_bridge;

}  // namespace

void SetEngineConnControl(EngineConnControl control) {
  std::unique_lock lk(g_mu);
  g_conn = std::move(control);
}

EngineConnControl engineConnControl() {
  std::shared_lock lk(g_mu);
  return g_conn;
}

void SetListenerBridgeHandlers(ListenerBridgeHandlers handlers) {
  std::unique_lock lk(g_mu);
  g_bridge = std::move(handlers);
}

ListenerBridgeHandlers listenerBridgeHandlers() {
  std::shared_lock lk(g_mu);
  return g_bridge;
}

}  // namespace pc::api_impl::core_platform_host
