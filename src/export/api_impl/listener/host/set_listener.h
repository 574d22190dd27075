// The bodies of the exports SetListener and RegisterListenerSyncHandler.
#pragma once

#include <string>

#include "export/pc_impl/host_types.h"

namespace pc::api_impl::listener {

// Registers the host's event callback for the core the context names (which must be the active
// one) and every other instance: "connect done", or the resolve error's message with nothing
// registered.
std::string SetListenerBody(const std::string& params, const std::string& ctx, cb callback, void* extra);
void RegisterListenerSyncHandlerBody(listenerSyncHandler handler);

// Installs both bodies at the boundary.
void Register();

}  // namespace pc::api_impl::listener
