// Exponential back-off delays with an optional jitter; a Backoff may be shared between tasks.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "pkg/timer/timing_constant.h"

namespace pc::util {

// The bounds used when Min or Max is not positive.
inline constinit timer::TimingConstant kBackoffDefaultMin{std::chrono::milliseconds(100)};
inline constinit timer::TimingConstant kBackoffDefaultMax{std::chrono::seconds(10)};

using Nanos = std::chrono::nanoseconds;

class Backoff {
 public:

  double Factor = 0;
  bool Jitter = false;
  Nanos Min{0};
  Nanos Max{0};

  Backoff() = default;
  Backoff(double factor, bool jitter, Nanos min, Nanos max) : Factor(factor), Jitter(jitter), Min(min), Max(max) {}
  Backoff(const Backoff&) = delete;
  Backoff& operator=(const Backoff&) = delete;

  // The delay of attempt `n`.
  Nanos ForAttempt(double n) const;
  // ForAttempt of the current counter, then the counter moves on.
  Nanos Duration();
  void Reset() { attempt_.store(0); }
  double Attempt() const { return static_cast<double>(attempt_.load()); }
  // Same settings, counter at 0.
  Backoff Copy() const { return Backoff(Factor, Jitter, Min, Max); }
  Backoff(Backoff&& o) noexcept : Factor(o.Factor), Jitter(o.Jitter), Min(o.Min), Max(o.Max), attempt_(o.attempt_.load()) {}

 private:
  std::atomic<uint64_t> attempt_{0};
};

}  // namespace pc::util
