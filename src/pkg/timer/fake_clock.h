// A manually advanced clock for tests: time moves only through Advance, and due timers run on
// the advancing task, in deadline order. The wall reading moves with Advance and can also jump on
// its own, as a calendar clock that is set while the machine runs.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>

#include "pkg/timer/clock.h"

namespace pc::timer {

class FakeClock final : public Clock, public std::enable_shared_from_this<FakeClock> {
 public:
  static std::shared_ptr<FakeClock> Make();

  TimePoint Now() const override;
  WallTime WallNow() const override;
  std::shared_ptr<Timer> AfterFunc(Duration d, std::function<void()> fn) override;

  // Moves time forward by `d`, running every timer that falls due on the way (Advance(0) runs
  // the timers that are due now).
  void Advance(Duration d);
  // Moves the wall reading alone (a calendar clock set forwards or backwards); timers are untouched.
  void JumpWall(Duration d);
  // Timers started and neither fired nor stopped.
  size_t PendingTimers() const;
  // Blocks until at least `n` timers are pending (a task under test has started waiting);
  // false when that did not happen within `guard` of real time.
  bool WaitForTimers(size_t n, std::chrono::milliseconds guard = std::chrono::seconds(30)) const;
  // Blocks until a pending timer falls due exactly `d` from now: the task under test has started
  // that particular wait, whatever other timers (deadlines, request limits) come and go beside it.
  bool WaitForTimerDueIn(Duration d, std::chrono::milliseconds guard = std::chrono::seconds(30)) const;
  // Pending timers due exactly at `at`, and due at `by` or earlier: which waits of the tasks under
  // test have begun, where a plain count cannot tell them from short-lived timers.
  size_t PendingAt(TimePoint at) const;
  size_t PendingDueBy(TimePoint by) const;

 private:
  struct Entry {
    std::function<void()> fn;
    bool done = false;
  };
  class Handle;
  FakeClock() = default;

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  TimePoint now_{std::chrono::hours(1)};
  // A fixed calendar start keeps tests repeatable: 2024-01-01T00:00:00Z.
  WallTime wall_{std::chrono::seconds(1704067200)};
  std::multimap<TimePoint, std::shared_ptr<Entry>> queue_;
  size_t pending_ = 0;
};

}  // namespace pc::timer
