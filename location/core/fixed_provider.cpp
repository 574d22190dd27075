/*
 * Plays the configured answers through dispatcher timers: an authorisation request or a start of
 * updates schedules one delayed call, which reports through events_. When it falls due, the call
 * checks that the provider still exists and, for a delivery, that its run is still the current
 * one. The plain fields are for the dispatcher thread; status_ is atomic because status() may be
 * read elsewhere.
 */
#include "location/core/fixed_provider.h"

#include <utility>

namespace vyloc {

// status_ reads the member config_, not the parameter, which has been moved from by then; config_
// must stay declared before status_.
FixedProvider::FixedProvider(Dispatcher& dispatcher, std::optional<FixedConfig> config)
    : dispatcher_(dispatcher), config_(std::move(config)), status_(config_ ? config_->status : kNotDetermined) {}

bool FixedProvider::servicesEnabled() const { return config_ && config_->servicesEnabled; }

int32_t FixedProvider::status() const { return status_.load(); }

void FixedProvider::setEvents(ProviderEvents* events) { events_ = events; }

void FixedProvider::requestWhenInUseAuthorization() {
  // The services check also guarantees that config_ holds a value below.
  if (!servicesEnabled() || status_ != kNotDetermined || asking_) return;
  if (config_->authAnswer == AuthAnswer::kNone) return;  // the question stays unanswered
  asking_ = true;
  std::weak_ptr<int> alive = lifetime_;
  dispatcher_.postAfter(config_->authDelay, [this, alive] {
    if (alive.lock()) answerAuthorization();
  });
}

void FixedProvider::answerAuthorization() {
  asking_ = false;
  status_ = config_->authAnswer == AuthAnswer::kGrant ? kAuthorizedWhenInUse : kDenied;
  if (events_) events_->onAuthorizationChanged(status_);
}

void FixedProvider::startUpdates() {
  if (!servicesEnabled() || running_) return;
  running_ = true;
  // Start, stop, start gives runs 1 and 2: the timer of run 1 then finds run_ at 2 and delivers
  // nothing, though running_ is true again.
  uint64_t run = ++run_;
  std::weak_ptr<int> alive = lifetime_;
  dispatcher_.postAfter(config_->fixDelay, [this, alive, run] {
    if (alive.lock()) deliverRun(run);
  });
}

void FixedProvider::stopUpdates() { running_ = false; }

bool FixedProvider::isRunning(uint64_t run) const { return running_ && run == run_; }

void FixedProvider::deliverRun(uint64_t run) {
  if (!isRunning(run) || !events_) return;
  if (config_->errorCode) events_->onFailure({ErrorDomain::kLocationService, *config_->errorCode});
  // The failure may have ended the request and stopped the updates.
  if (isRunning(run) && !config_->fixes.empty()) events_->onLocations(config_->fixes);
}

}  // namespace vyloc
