// The seam in place of the platform's location manager. A provider says whether location services
// are on and what the authorisation status is, asks for when-in-use authorisation (answered later
// by a status change), and starts and stops updates that arrive as batches of fixes.
//
// Every member except `servicesEnabled` and `status` is called on the dispatcher thread, and every
// callback into `ProviderEvents` arrives there, as the platform's delegate callbacks arrive on its
// main thread.
#pragma once

#include <cstdint>
#include <span>

namespace vyloc {

// Authorisation status, as the platform numbers it.
enum AuthorizationStatus : int32_t {
  kNotDetermined = 0,
  kRestricted = 1,
  kDenied = 2,
  kAuthorizedAlways = 3,
  kAuthorizedWhenInUse = 4,
};
// A status outside the five known values: the service could not say. Every rule of the coordinator
// treats it as unavailable. A provider reports it as a change when an authorisation question
// failed for a reason other than a refusal; its own status stays not determined, so a later
// request asks again.
inline constexpr int32_t kStatusUnavailable = -1;

struct Fix {
  double latitude = 0;
  double longitude = 0;
  // Horizontal accuracy in metres; a negative value marks an invalid fix.
  double accuracy = -1;
};

enum class ErrorDomain { kLocationService, kOther };

// Codes of the location service's own error domain.
enum LocationServiceError : int32_t {
  kLocationUnknown = 0,  // no position yet: a passing failure
  kLocationDenied = 1,
  kLocationFailed = 2,  // this and every other code: a lasting failure
};

struct ProviderError {
  ErrorDomain domain = ErrorDomain::kOther;
  int32_t code = 0;
};

class ProviderEvents {
 public:
  virtual void onAuthorizationChanged(int32_t status) = 0;
  virtual void onLocations(std::span<const Fix> batch) = 0;
  virtual void onFailure(ProviderError error) = 0;

 protected:
  ~ProviderEvents() = default;
};

class Provider {
 public:
  virtual ~Provider() = default;
  // Both answer at once from what the provider last knew; safe on any thread.
  virtual bool servicesEnabled() const = 0;
  virtual int32_t status() const = 0;

  virtual void setEvents(ProviderEvents* events) = 0;
  // Asks for when-in-use authorisation. Does nothing when the status is already determined; the
  // answer comes back through onAuthorizationChanged.
  virtual void requestWhenInUseAuthorization() = 0;
  virtual void startUpdates() = 0;
  virtual void stopUpdates() = 0;
};

}  // namespace vyloc
