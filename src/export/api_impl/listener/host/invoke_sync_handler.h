// The one place the core calls the host's synchronous handler.
#pragma once

#include "export/pc_impl/host_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Calls `handler` with the four texts and returns its answer; null without calling anything when
// there is no handler.
char* invokeListenerSyncHandler(listenerSyncHandler handler, void* extra, char* name, char* payload,
                                char* operationId);

#ifdef __cplusplus
}
#endif
