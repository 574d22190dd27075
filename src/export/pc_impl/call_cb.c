/*
 * Calls the host's function pointer from C, without a null test, so the callback must be set.
 */
#include "export/pc_impl/call_cb.h"

void callCb(cb callback, void* extra, char* text) { callback(extra, text); }
