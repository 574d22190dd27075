// A named timing constant whose value tests may replace for a scope.
#pragma once

#include <atomic>

#include "pkg/timer/clock.h"

namespace pc::timer {

class TimingConstant {
 public:
  constexpr explicit TimingConstant(Duration value) : default_(value), value_(value) {}
  TimingConstant(const TimingConstant&) = delete;
  TimingConstant& operator=(const TimingConstant&) = delete;

  Duration Get() const { return value_.load(std::memory_order_relaxed); }
  Duration Default() const { return default_; }

  // Replaces the value until the override goes out of scope.
  class Override {
   public:
    Override(TimingConstant& c, Duration value) : c_(c), previous_(c.value_.exchange(value)) {}
    ~Override() { c_.value_.store(previous_); }
    Override(const Override&) = delete;
    Override& operator=(const Override&) = delete;

   private:
    TimingConstant& c_;
    Duration previous_;
  };

 private:
  const Duration default_;
  std::atomic<Duration> value_;
};

}  // namespace pc::timer
