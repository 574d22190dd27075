// The time source of the dispatcher's timers. Production runs on the monotonic clock; tests hand
// in a clock they move by hand, so no test waits on real time.
#pragma once

#include <chrono>
#include <optional>

namespace vyloc {

using TimePoint = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint now() const = 0;
  // How long the dispatcher may sleep before `deadline` falls due, or nothing when only a wake-up
  // can bring it closer (a clock moved by hand).
  virtual std::optional<std::chrono::milliseconds> sleepBefore(TimePoint deadline) const = 0;
};

class SteadyClock final : public Clock {
 public:
  TimePoint now() const override;
  std::optional<std::chrono::milliseconds> sleepBefore(TimePoint deadline) const override;
};

}  // namespace vyloc
