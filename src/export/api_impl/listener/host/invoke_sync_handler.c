/*
 * Forwards one question to the host's handler by a plain C call, passing its answer back
 * untouched.
 */
#include "export/api_impl/listener/host/invoke_sync_handler.h"

#include <stddef.h>

char* invokeListenerSyncHandler(listenerSyncHandler handler, void* extra, char* name, char* payload,
                                char* operationId) {
  if (handler == NULL) return NULL;
  return handler(extra, name, payload, operationId);
}
