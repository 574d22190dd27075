// The C types of the host boundary, as the public header declares them (entry_points.cpp includes
// both, so the compiler keeps them identical).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*cb)(void* extra, char* text);
typedef char* (*listenerSyncHandler)(void* extra, char* name, char* payload, char* operationId);

#ifdef __cplusplus
}
#endif
