// The one place the core calls a host callback.
#pragma once

#include "export/pc_impl/host_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Hands `text` (malloc'd, now the host's) to `callback` with the host's opaque pointer.
void callCb(cb callback, void* extra, char* text);

#ifdef __cplusplus
}
#endif
