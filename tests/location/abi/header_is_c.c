/* The public header as a C host sees it. Compiled as C99 with -pedantic-errors; the declarations
 * below repeat the documented signatures, and a redeclaration with another type does not compile. */
#include "VyLocation.h"

void vyStartLocation(int32_t timeoutMs);
int32_t vyTryGetLocation(int32_t* outErr, double* outLat, double* outLng);
int32_t vyLocationAuthStatus(void);
void vyStartLocationAuth(void);
int32_t vyTryGetLocationAuth(int32_t* outGranted);

int vylocHeaderIsC(void);
int vylocHeaderIsC(void) { return 1; }
