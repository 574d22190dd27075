// The host's synchronous handler: the one way the core asks the host a question and waits.
#pragma once

#include <string>
#include <string_view>

#include "export/api_impl/listener/host/invoke_sync_handler.h"

namespace pc::api_impl::listener {

// Stores the handler for the whole process; null clears it.
void RegisterListenerSyncHandler(listenerSyncHandler handler);

// The host's answer to `name`, or "" when it cannot be asked (no `extra`, no handler) or answers
// null. The texts handed to the handler are released when it returns; its answer is copied and
// released with free.
std::string invokeListenerSync(void* extra, std::string_view name, std::string_view payload,
                               std::string_view operationId);

}  // namespace pc::api_impl::listener
