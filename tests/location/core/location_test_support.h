// Test tools for the location library: a clock moved by hand, a provider the test scripts, and a
// dispatcher harness that runs work on the dispatcher thread and waits (with a limit) until it
// has settled.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "location/core/dispatcher.h"
#include "location/core/location_coordinator.h"
#include "location/core/provider.h"

namespace vyloc::testing {

using namespace std::chrono_literals;

class ManualClock final : public Clock {
 public:
  TimePoint now() const override {
    std::lock_guard lock(mu_);
    return now_;
  }
  std::optional<std::chrono::milliseconds> sleepBefore(TimePoint) const override { return std::nullopt; }
  void advance(Duration d) {
    std::lock_guard lock(mu_);
    now_ += d;
  }

 private:
  mutable std::mutex mu_;
  TimePoint now_{std::chrono::hours(1)};
};

// Runs `fn` on the dispatcher thread and returns its result; fails the test when the thread does
// not get to it within a generous limit.
template <typename Fn>
auto onDispatcher(Dispatcher& dispatcher, Fn fn) -> decltype(fn()) {
  using Result = decltype(fn());
  auto promise = std::make_shared<std::promise<Result>>();
  auto future = promise->get_future();
  dispatcher.post([promise, fn]() mutable {
    if constexpr (std::is_void_v<Result>) {
      fn();
      promise->set_value();
    } else {
      promise->set_value(fn());
    }
  });
  if (future.wait_for(30s) != std::future_status::ready) {
    ADD_FAILURE() << "the dispatcher thread did not run the task";
    if constexpr (!std::is_void_v<Result>) return Result{};
    else return;
  }
  return future.get();
}

// Waits until the dispatcher has neither a queued task nor a due timer.
inline void settle(Dispatcher& dispatcher) {
  for (int round = 0; round < 1000; ++round) {
    if (onDispatcher(dispatcher, [&] { return dispatcher.idle(); })) return;
  }
  ADD_FAILURE() << "the dispatcher did not settle";
}

class ScriptedProvider final : public Provider {
 public:
  std::atomic<bool> services{true};
  std::atomic<int32_t> currentStatus{kNotDetermined};
  ProviderEvents* events = nullptr;
  // Touched on the dispatcher thread; read by the test after settling.
  int authRequests = 0;
  int starts = 0;
  bool running = false;

  bool servicesEnabled() const override { return services; }
  int32_t status() const override { return currentStatus; }
  void setEvents(ProviderEvents* e) override { events = e; }
  void requestWhenInUseAuthorization() override { ++authRequests; }
  void startUpdates() override {
    ++starts;
    running = true;
  }
  void stopUpdates() override { running = false; }
};

struct Polled {
  int32_t ready = 0;
  int32_t err = -7;  // the sentinels show untouched outputs
  double lat = -7.5;
  double lng = -7.5;
};

// A coordinator over a scripted provider on its own dispatcher with a manual clock.
class CoordinatorHarness {
 public:
  explicit CoordinatorHarness(bool withProvider = true)
      : dispatcher_(std::make_unique<Dispatcher>(clock)) {
    coordinator = LocationCoordinator::create(*dispatcher_, [this, withProvider]() -> Provider* {
      return withProvider ? &provider : nullptr;
    });
    dispatcher_->start();
  }
  // The thread stops before the coordinator and the provider go.
  ~CoordinatorHarness() { dispatcher_.reset(); }

  Dispatcher& dispatcher() { return *dispatcher_; }
  void settle() { testing::settle(*dispatcher_); }
  void advance(Duration d) {
    clock->advance(d);
    dispatcher_->wake();
    settle();
  }
  template <typename Fn>
  auto onMain(Fn fn) {
    return onDispatcher(*dispatcher_, fn);
  }

  Polled poll() {
    Polled p;
    p.ready = coordinator->tryGetLocation(&p.err, &p.lat, &p.lng);
    return p;
  }
  // {ready, granted}; granted keeps its sentinel -7 when untouched.
  std::pair<int32_t, int32_t> pollAuth() {
    int32_t granted = -7;
    int32_t ready = coordinator->tryGetAuth(&granted);
    return {ready, granted};
  }

  // The provider's status changes and it says so, as a platform's delegate callback would.
  void changeStatus(int32_t status) {
    onMain([&] {
      provider.currentStatus = status;
      provider.events->onAuthorizationChanged(status);
    });
  }
  void deliver(std::vector<Fix> batch) {
    onMain([&] { provider.events->onLocations(batch); });
  }
  void fail(ProviderError error) {
    onMain([&] { provider.events->onFailure(error); });
  }

  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  ScriptedProvider provider;
  std::shared_ptr<LocationCoordinator> coordinator;

 private:
  std::unique_ptr<Dispatcher> dispatcher_;
};

}  // namespace vyloc::testing
