#include "location/core/clock.h"

namespace vyloc {

TimePoint SteadyClock::now() const { return std::chrono::steady_clock::now(); }

std::optional<std::chrono::milliseconds> SteadyClock::sleepBefore(TimePoint deadline) const {
  auto left = deadline - now();
  if (left <= Duration::zero()) return std::chrono::milliseconds(0);
  // Rounded up: waking a little late is harmless, waking early only costs another round.
  return std::chrono::ceil<std::chrono::milliseconds>(left);
}

}  // namespace vyloc
