// The size limit below which media messages keep their lane order: learned from the ordered media
// sends that completed, as three times their measured bytes per second, smoothed and clamped. The
// value is read by submitting tasks and written by workers; a lost update between two workers only
// delays the learning a little.
#pragma once

#include <atomic>
#include <cstdint>

#include "pkg/timer/clock.h"

namespace pc::conversation_msg {

class thresholdEstimator {
 public:
  static constexpr double kStart = 16384;
  static constexpr double kMin = 4096;
  static constexpr double kMax = 8388608;

  // The limit in bytes: the start value for an unset value, else the value clamped to kMin..kMax.
  double Current() const;
  // Learns from one completed ordered media send of `size` bytes that took `elapsed`.
  void Update(int64_t size, timer::Duration elapsed);
  double value() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<double> value_{kStart};
};

}  // namespace pc::conversation_msg
