// What the platform session asks of the messaging engine's long connection and of the listener
// bridge, through the core instance. Both areas install their answers when they start; until then
// closing and restarting the connection do nothing and no bridge is reported.
#pragma once

#include <functional>
#include <string>

#include "export/api_impl/core/instance/core_instance.h"
#include "pkg/ccontext/context.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::core_platform_host {

struct EngineConnControl {
  // Closes the long connection; it reconnects by itself with the token of the configuration.
  std::function<errs::Error(engine::UserContext&, const ccontext::ContextPtr&)> longConnDisConn;
  // Restarts the connection's read loop when it is not running.
  std::function<void(engine::UserContext&, const ccontext::ContextPtr&)> longConnEnsureReadPump;
};
// An empty value restores the default (nothing done).
void SetEngineConnControl(EngineConnControl control);
EngineConnControl engineConnControl();

struct ListenerBridgeHandlers {
  // Both sign the engine out locally and tell the host.
  std::function<void(core::CoreInstance&, const std::string& text)> kickedOffline;
  std::function<void(core::CoreInstance&, const std::string& text)> tokenSessionInvalid;
};
// The instance counts as having a listener bridge only while both handlers are installed and the
// instance holds a bridge. An empty value removes them.
void SetListenerBridgeHandlers(ListenerBridgeHandlers handlers);
ListenerBridgeHandlers listenerBridgeHandlers();

}  // namespace pc::api_impl::core_platform_host
