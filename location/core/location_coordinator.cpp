/*
 * Runs a location request and an authorisation request side by side, each as a numbered state that
 * the host polls. A start call takes a new number and resets the result under the lock, then
 * continues on the dispatcher thread. There the provider's status, its events and the time-out
 * compete to finish the request, and finishLocation or finishAuth accepts the first and ignores
 * the rest. Queued steps and timers carry their number, so those of an overtaken request fall
 * away. handleAuth takes the status both at the start of a location request and on later changes,
 * and is where updates begin.
 */
#include "location/core/location_coordinator.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace vyloc {

namespace {

LocationRequestNumber nextLocationNumber(LocationRequestNumber n) {
  return LocationRequestNumber{static_cast<uint64_t>(n) + 1};
}

AuthRequestNumber nextAuthNumber(AuthRequestNumber n) { return AuthRequestNumber{static_cast<uint64_t>(n) + 1}; }

bool isAuthorized(int32_t status) { return status == kAuthorizedAlways || status == kAuthorizedWhenInUse; }

// Any time-out up to a second, zero and negative ones included, waits one second; longer ones
// keep their milliseconds exactly (1500 waits 1.5 s).
Duration timeoutDelay(int32_t timeoutMs) {
  // Compared as 64-bit values: -5, 0 and 1000 all give 1000 ms.
  return std::chrono::milliseconds(std::max<int64_t>(1000, timeoutMs));
}

}  // namespace

std::shared_ptr<LocationCoordinator> LocationCoordinator::create(Dispatcher& dispatcher,
                                                                 ProviderSource providerSource) {
  // The constructor is private, so make_shared cannot reach it. Shared ownership is required,
  // since queued steps and timers use weak_from_this.
  return std::shared_ptr<LocationCoordinator>(new LocationCoordinator(dispatcher, std::move(providerSource)));
}

LocationCoordinator::LocationCoordinator(Dispatcher& dispatcher, ProviderSource providerSource)
    : dispatcher_(dispatcher), providerSource_(std::move(providerSource)) {}

// ---- location request ----

void LocationCoordinator::startLocation(int32_t timeoutMs) {
  LocationRequestNumber g;
  {
    std::lock_guard guard(lock);
    // Number and result change under one lock, so a poll cannot see the old result as that of the
    // new request.
    generation = nextLocationNumber(generation);
    g = generation;
    done = false;
    err = kResultTimedOut;
    lat = lng = 0;
  }
  if (dispatcher_.onThread()) {
    startOnMain(g, timeoutMs);
  } else {
    postToMain([g, timeoutMs](LocationCoordinator& self) { self.startOnMain(g, timeoutMs); });
  }
}

void LocationCoordinator::startOnMain(LocationRequestNumber g, int32_t timeoutMs) {
  if (currentGeneration() != g) return;  // a newer request has been started
  // Until handleAuth sets this again, onLocations and onFailure ignore what the previous request's
  // updates still report.
  updatesStarted = false;
  if (manager) {
    manager->stopUpdates();
  } else {
    createManager();
  }
  if (manager && !manager->servicesEnabled()) {
    if (finishLocation(g, kResultUnavailable, 0, 0)) stopUpdatesIfCurrent(g);
    return;  // no time-out: the request is over
  }
  // The timer is never cancelled; it holds the coordinator weakly and checks the number.
  std::weak_ptr<LocationCoordinator> weak = weak_from_this();
  // Scheduled before the status is looked at, so a request whose authorisation question is never
  // answered still ends. If the request finishes sooner, the timer finds it done and changes
  // nothing.
  dispatcher_.postAfter(timeoutDelay(timeoutMs), [weak, g] {
    if (auto self = weak.lock()) self->onTimeout(g);
  });
  if (manager) {
    handleAuth(manager->status());
  } else {
    completeCurrent(kResultUnavailable, 0, 0);
  }
}

void LocationCoordinator::onTimeout(LocationRequestNumber g) {
  if (finishLocation(g, kResultTimedOut, 0, 0)) stopUpdatesIfCurrent(g);
}

// Copies the state of both requests under the lock and releases it before acting: finishAuth and
// completeCurrent take the same mutex, which is not recursive. A pending authorisation request is
// served first.
void LocationCoordinator::handleAuth(int32_t status) {
  bool authPending = false;
  bool locationDone = false;
  AuthRequestNumber a;
  {
    std::lock_guard guard(lock);
    authPending = !authDone;
    locationDone = done;
    a = authGeneration;
  }
  if (authPending) {
    if (status == kNotDetermined) {
      if (manager) manager->requestWhenInUseAuthorization();
      return;
    }
    // A pending location request is not advanced by this status: it waits for a later change or
    // its time-out.
    finishAuth(a, isAuthorized(status) ? 1 : 0);
    return;
  }
  // Without a pending location request, a status change must not start updates.
  if (locationDone) return;
  switch (status) {
    case kRestricted:
    case kDenied:
      completeCurrent(kResultDenied, 0, 0);
      break;
    case kAuthorizedAlways:
    case kAuthorizedWhenInUse:
      if (!manager) {
        completeCurrent(kResultUnavailable, 0, 0);
      } else if (!updatesStarted) {
        // The stop comes first because a provider such as FixedProvider ignores a start while it
        // is running. The flag is set before the start so that events raised during that call are
        // not dropped.
        manager->stopUpdates();
        updatesStarted = true;
        manager->startUpdates();
      }
      break;
    case kNotDetermined:
      if (manager) manager->requestWhenInUseAuthorization();
      break;
    default:
      // kStatusUnavailable ends up here, so a question that failed without a refusal ends the
      // request as unavailable, not denied.
      completeCurrent(kResultUnavailable, 0, 0);
      break;
  }
}

void LocationCoordinator::completeCurrent(int32_t code, double latitude, double longitude) {
  LocationRequestNumber g = currentGeneration();
  // False means the request was already finished or replaced; the updates are then left alone.
  if (finishLocation(g, code, latitude, longitude)) stopUpdatesIfCurrent(g);
}

void LocationCoordinator::stopUpdatesIfCurrent(LocationRequestNumber g) {
  if (dispatcher_.onThread()) {
    stopUpdatesOnMain(g);
  } else {
    postToMain([g](LocationCoordinator& self) { self.stopUpdatesOnMain(g); });
  }
}

void LocationCoordinator::stopUpdatesOnMain(LocationRequestNumber g) {
  if (currentGeneration() != g) return;  // the running updates serve the newer request
  updatesStarted = false;
  if (manager) manager->stopUpdates();
}

void LocationCoordinator::onLocations(std::span<const Fix> batch) {
  if (!updatesStarted || batch.empty()) return;
  // Only the newest fix counts; an invalid one means waiting for the next batch.
  const Fix& last = batch.back();
  // With fixes 52.52,13.405,25 and 48.85,2.35,-1 in one batch, the last accuracy is -1, so the
  // request stays pending despite the good first fix. An accuracy of 0 counts as valid.
  if (last.accuracy >= 0) completeCurrent(kResultSuccess, last.latitude, last.longitude);
}

void LocationCoordinator::onFailure(ProviderError error) {
  if (!updatesStarted) return;
  if (error.domain == ErrorDomain::kLocationService) {
    // Code 0 leaves the request pending, 1 ends it as denied, and 2 or any other code ends it as
    // unavailable.
    if (error.code == kLocationUnknown) return;  // passing: updates go on
    completeCurrent(error.code == kLocationDenied ? kResultDenied : kResultUnavailable, 0, 0);
    return;
  }
  completeCurrent(kResultUnavailable, 0, 0);
}

// Reading does not consume the result: repeated calls return the same one until the next
// startLocation. Before any request it returns 1 with kResultUnavailable, because done starts out
// true.
int32_t LocationCoordinator::tryGetLocation(int32_t* outErr, double* outLat, double* outLng) {
  std::lock_guard guard(lock);
  if (!done) return 0;
  if (outErr) *outErr = err;
  if (outLat) *outLat = lat;
  if (outLng) *outLng = lng;
  return 1;
}

// ---- authorisation ----

int32_t LocationCoordinator::authStatus() const {
  // Never waits: the provider answers from what it last knew; none chosen yet means not asked.
  const Provider* provider = providerSource_();
  // The provider comes from providerSource_ and not from manager, which belongs to the dispatcher
  // thread while this call may come from another.
  if (!provider) return kAnswerNotAsked;
  if (!provider->servicesEnabled()) return kAnswerRefused;
  switch (provider->status()) {
    case kNotDetermined:
      return kAnswerNotAsked;
    case kAuthorizedAlways:
    case kAuthorizedWhenInUse:
      return kAnswerGranted;
    default:
      return kAnswerRefused;
  }
}

// A new call replaces a pending request: the older number no longer matches, so its answer is not
// recorded.
void LocationCoordinator::startAuth() {
  AuthRequestNumber a;
  {
    std::lock_guard guard(lock);
    authGeneration = nextAuthNumber(authGeneration);
    a = authGeneration;
    authDone = false;
    authGranted = 0;
  }
  if (dispatcher_.onThread()) {
    startAuthOnMain(a);
  } else {
    postToMain([a](LocationCoordinator& self) { self.startAuthOnMain(a); });
  }
}

void LocationCoordinator::startAuthOnMain(AuthRequestNumber a) {
  {
    std::lock_guard guard(lock);
    if (authGeneration != a) return;
  }
  if (!manager) createManager();
  if (!manager || !manager->servicesEnabled()) {
    finishAuth(a, 0);
    return;
  }
  int32_t status = manager->status();
  if (isAuthorized(status)) {
    finishAuth(a, 1);
  } else if (status == kNotDetermined) {
    manager->requestWhenInUseAuthorization();  // answered through handleAuth; no time-out
  } else {
    finishAuth(a, 0);
  }
}

int32_t LocationCoordinator::tryGetAuth(int32_t* outGranted) {
  std::lock_guard guard(lock);
  if (!authDone) return 0;
  if (outGranted) *outGranted = authGranted;
  return 1;
}

void LocationCoordinator::onAuthorizationChanged(int32_t status) { handleAuth(status); }

// ---- helpers ----

void LocationCoordinator::createManager() {
  // A null provider leaves manager null, so the next request asks the source again. Events are
  // connected here, before any request is made to the provider.
  manager = providerSource_();
  if (manager) manager->setEvents(this);
}

LocationRequestNumber LocationCoordinator::currentGeneration() const {
  std::lock_guard guard(lock);
  return generation;
}

bool LocationCoordinator::finishLocation(LocationRequestNumber g, int32_t code, double latitude, double longitude) {
  std::lock_guard guard(lock);
  // Check and write share one lock, so a request gets exactly one result. If a fix finishes it
  // after 900 ms, the time-out at 1000 ms gets false here and leaves the fix in place.
  if (generation != g || done) return false;
  done = true;
  err = code;
  lat = latitude;
  lng = longitude;
  return true;
}

void LocationCoordinator::finishAuth(AuthRequestNumber a, int32_t granted) {
  std::lock_guard guard(lock);
  if (authGeneration != a || authDone) return;
  authDone = true;
  authGranted = granted;
}

void LocationCoordinator::postToMain(std::function<void(LocationCoordinator&)> step) {
  // A queued step does not keep the coordinator alive; the strong reference taken inside the task
  // holds it while the step runs.
  std::weak_ptr<LocationCoordinator> weak = weak_from_this();
  dispatcher_.post([weak, step = std::move(step)] {
    if (auto self = weak.lock()) step(*self);
  });
}

}  // namespace vyloc
