// The exported C functions. No exception leaves them: when the process's service cannot be made
// (no thread could be started), they answer as a library whose service is unavailable.
#include "VyLocation.h"

#include "location/service/location_service.h"

namespace {

vyloc::LocationCoordinator* coordinator() {
  vyloc::LocationService* service = vyloc::processLocationService();
  return service ? &service->coordinator() : nullptr;
}

}  // namespace

extern "C" {

void vyStartLocation(int32_t timeoutMs) {
  try {
    if (auto* c = coordinator()) c->startLocation(timeoutMs);
  } catch (...) {
  }
}

int32_t vyTryGetLocation(int32_t* outErr, double* outLat, double* outLng) {
  try {
    if (auto* c = coordinator()) return c->tryGetLocation(outErr, outLat, outLng);
  } catch (...) {
  }
  // As before any request: finished, unavailable.
  if (outErr) *outErr = vyloc::kResultUnavailable;
  if (outLat) *outLat = 0;
  if (outLng) *outLng = 0;
  return 1;
}

int32_t vyLocationAuthStatus(void) {
  try {
    if (auto* c = coordinator()) return c->authStatus();
  } catch (...) {
  }
  return vyloc::kAnswerRefused;
}

void vyStartLocationAuth(void) {
  try {
    if (auto* c = coordinator()) c->startAuth();
  } catch (...) {
  }
}

int32_t vyTryGetLocationAuth(int32_t* outGranted) {
  try {
    if (auto* c = coordinator()) return c->tryGetAuth(outGranted);
  } catch (...) {
  }
  if (outGranted) *outGranted = 0;
  return 1;
}

}  // extern "C"
