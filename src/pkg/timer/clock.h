// The engine's time source and one-shot timers. Every engine timer goes through a Clock so tests
// can swap in a FakeClock and never wait on real time. A clock has two readings: the monotonic one
// that timers and deadlines use, and the wall (calendar) one for times that leave the process.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace pc::timer {

using Duration = std::chrono::nanoseconds;
using TimePoint = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

// A pending one-shot timer.
class Timer {
 public:
  virtual ~Timer() = default;
  // Prevents the callback from running; true when it had not run (or started) yet.
  virtual bool Stop() = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint Now() const = 0;
  // The calendar time; it may jump while Now() moves on steadily. The machine's unless a clock
  // keeps its own.
  virtual WallTime WallNow() const { return std::chrono::system_clock::now(); }
  // Runs `fn` once, on a timer task, when `d` has passed (at once for d <= 0). The callback must
  // be short and must not block: it shares one task with every other timer of the clock.
  virtual std::shared_ptr<Timer> AfterFunc(Duration d, std::function<void()> fn) = 0;
};

// The monotonic and the calendar clock of the machine, with one timer task for the process.
std::shared_ptr<Clock> SystemClock();

// The clock engine parts use unless they are handed one: the system clock, or the clock that a
// ScopedDefaultClock installed.
std::shared_ptr<Clock> DefaultClock();

// Installs a clock as the default for its lifetime (tests); restores the previous one after.
class ScopedDefaultClock {
 public:
  explicit ScopedDefaultClock(std::shared_ptr<Clock> clock);
  ~ScopedDefaultClock();
  ScopedDefaultClock(const ScopedDefaultClock&) = delete;
  ScopedDefaultClock& operator=(const ScopedDefaultClock&) = delete;

 private:
  std::shared_ptr<Clock> previous_;
};

}  // namespace pc::timer
