/*
 * Learns a size limit from timed sends: Update blends each measured rate into one atomic value,
 * and Current reads it back within bounds.
 */
#include "internal/conversation_msg/threshold_estimator.h"

#include <algorithm>
#include <chrono>

namespace pc::conversation_msg {

double thresholdEstimator::Current() const {
  const double v = value_.load(std::memory_order_relaxed);
  if (v <= 0) return kStart;
  return std::clamp(v, kMin, kMax);
}

void thresholdEstimator::Update(int64_t size, timer::Duration elapsed) {
  if (size <= 0 || elapsed <= timer::Duration::zero()) return;
  const double seconds = std::chrono::duration<double>(elapsed).count();
  const double rate = static_cast<double>(size) / seconds;
  if (!(rate > 0)) return;
  const double target = std::clamp(3 * rate, kMin, kMax);
  const double v = value_.load(std::memory_order_relaxed);
  // From 16384, a send of 10000 bytes in one second gives target 30000 and stores 0.4 * 16384 +
  // 0.6 * 30000 = 24553.6.
  value_.store(v <= 0 ? target : 0.4 * v + 0.6 * target, std::memory_order_relaxed);
}

}  // namespace pc::conversation_msg
