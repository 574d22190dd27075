// The one request coordinator of the process: at most one location request and one authorisation
// request at a time, each numbered, each started by one call and collected by polling another.
// The calls may come from any thread; everything that touches the provider runs on the
// dispatcher thread, inline when the call is made there.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>

#include "location/core/dispatcher.h"
#include "location/core/provider.h"

namespace vyloc {

// Result codes of a location request.
enum LocationResult : int32_t {
  kResultSuccess = 0,
  kResultDenied = 1,
  kResultUnavailable = 2,  // also the value before any request
  kResultTimedOut = 3,     // also the value held while a request is pending
};

// Answers of vyLocationAuthStatus.
enum AuthorizationAnswer : int32_t {
  kAnswerGranted = 0,
  kAnswerRefused = 1,
  kAnswerNotAsked = 2,
};

enum class LocationRequestNumber : uint64_t {};
enum class AuthRequestNumber : uint64_t {};

class LocationCoordinator final : public ProviderEvents, public std::enable_shared_from_this<LocationCoordinator> {
 public:
  // The chosen provider, or null while none is chosen. Called on any thread.
  using ProviderSource = std::function<Provider*()>;

  static std::shared_ptr<LocationCoordinator> create(Dispatcher& dispatcher, ProviderSource providerSource);

  void startLocation(int32_t timeoutMs);
  // 1 with the result once the current location request is done, else 0. Null outputs are skipped.
  int32_t tryGetLocation(int32_t* outErr, double* outLat, double* outLng);
  int32_t authStatus() const;
  void startAuth();
  // 1 with the answer (1 granted, 0 refused) once the current authorisation request is done.
  int32_t tryGetAuth(int32_t* outGranted);

  // Provider callbacks (dispatcher thread).
  void onAuthorizationChanged(int32_t status) override;
  void onLocations(std::span<const Fix> batch) override;
  void onFailure(ProviderError error) override;

 private:
  LocationCoordinator(Dispatcher& dispatcher, ProviderSource providerSource);

  void startOnMain(LocationRequestNumber g, int32_t timeoutMs);
  void startAuthOnMain(AuthRequestNumber a);
  void handleAuth(int32_t status);
  void completeCurrent(int32_t code, double latitude, double longitude);
  void stopUpdatesIfCurrent(LocationRequestNumber g);
  void stopUpdatesOnMain(LocationRequestNumber g);
  void onTimeout(LocationRequestNumber g);

  void createManager();
  LocationRequestNumber currentGeneration() const;
  // Writes the result of request g if it is current and not yet done; true when it did.
  bool finishLocation(LocationRequestNumber g, int32_t code, double latitude, double longitude);
  void finishAuth(AuthRequestNumber a, int32_t granted);
  // Runs `step` with this coordinator on the dispatcher thread, if the coordinator still exists.
  void postToMain(std::function<void(LocationCoordinator&)> step);

  Dispatcher& dispatcher_;
  ProviderSource providerSource_;

  // Guards the request fields below it; never held while calling the provider or queuing work.
  mutable std::mutex lock;
  Provider* manager = nullptr;  // dispatcher thread only
  bool done = true;
  int32_t err = kResultUnavailable;
  double lat = 0;
  double lng = 0;
  LocationRequestNumber generation{0};
  bool authDone = true;
  int32_t authGranted = 0;
  AuthRequestNumber authGeneration{0};
  bool updatesStarted = false;  // dispatcher thread only
};

}  // namespace vyloc
