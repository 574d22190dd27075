/* libVyLocation: permission for and one position fix from the machine's location service, through
 * five plain C functions. Every function returns at once and may be called from any thread: a
 * request is started by one function and its result collected later by polling another; the
 * library never calls back. It keeps one location request and one authorisation request at a
 * time; starting a new one supersedes the earlier one of the same kind.
 *
 * Location results (outErr): 0 success (outLat/outLng hold the fix in degrees), 1 denied,
 * 2 failed or unavailable (also before any request), 3 timed out.
 */
#ifndef VY_LOCATION_H
#define VY_LOCATION_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifndef VYLOC_API
#define VYLOC_API __attribute__((visibility("default")))
#endif

/* Starts a new location request that times out after max(1 s, timeoutMs ms). */
VYLOC_API void vyStartLocation(int32_t timeoutMs);

/* 1 once the current location request has finished: the outputs receive the result code and the
 * fix; 0 while it is pending, outputs untouched. A null output is skipped. */
VYLOC_API int32_t vyTryGetLocation(int32_t* outErr, double* outLat, double* outLng);

/* The present authorisation: 0 granted, 1 refused or unavailable, 2 not yet asked. */
VYLOC_API int32_t vyLocationAuthStatus(void);

/* Starts a new authorisation request; it has no time-out. */
VYLOC_API void vyStartLocationAuth(void);

/* 1 once the current authorisation request has finished: outGranted receives 1 (granted) or
 * 0 (refused); 0 while it is pending, output untouched. A null output is skipped. */
VYLOC_API int32_t vyTryGetLocationAuth(int32_t* outGranted);

#ifdef __cplusplus
}
#endif

#endif /* VY_LOCATION_H */
