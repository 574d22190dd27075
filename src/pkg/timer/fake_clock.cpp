/*
 * Keeps a hand-driven timeline: AfterFunc files an entry under its due time, and Advance takes
 * entries out in that order and runs them. One mutex guards both time readings, the queue, the
 * pending count and each entry's done flag. The wait methods let a test block until the code under
 * test has started its timer, before the test calls Advance.
 */
#include "pkg/timer/fake_clock.h"

#include <algorithm>

namespace pc::timer {

class FakeClock::Handle final : public Timer {
 public:
  Handle(std::weak_ptr<FakeClock> clock, std::shared_ptr<Entry> entry)
      : clock_(std::move(clock)), entry_(std::move(entry)) {}
  bool Stop() override {
    auto clock = clock_.lock();
    if (!clock) return false;
    std::lock_guard lock(clock->mu_);
    if (entry_->done) return false;
    // The entry stays queued; Advance discards it on reaching its due time, and the counting
    // queries skip it by this flag.
    entry_->done = true;
    entry_->fn = nullptr;
    --clock->pending_;
    return true;
  }

 private:
  std::weak_ptr<FakeClock> clock_;
  std::shared_ptr<Entry> entry_;
};

std::shared_ptr<FakeClock> FakeClock::Make() { return std::shared_ptr<FakeClock>(new FakeClock()); }

TimePoint FakeClock::Now() const {
  std::lock_guard lock(mu_);
  return now_;
}

WallTime FakeClock::WallNow() const {
  std::lock_guard lock(mu_);
  return wall_;
}

void FakeClock::JumpWall(Duration d) {
  std::lock_guard lock(mu_);
  wall_ += std::chrono::duration_cast<WallTime::duration>(d);
}

std::shared_ptr<Timer> FakeClock::AfterFunc(Duration d, std::function<void()> fn) {
  auto entry = std::make_shared<Entry>();
  entry->fn = std::move(fn);
  {
    std::lock_guard lock(mu_);
    // A timer that is already due waits for the next Advance, like every other one: callbacks
    // never run on the task that starts the timer.
    queue_.emplace(now_ + std::max(d, Duration::zero()), entry);
    ++pending_;
  }
  cv_.notify_all();
  return std::make_shared<Handle>(weak_from_this(), entry);
}

void FakeClock::Advance(Duration d) {
  std::unique_lock lock(mu_);
  // Fixed before the loop, so timers started by callbacks also run if due by then: in
  // Advance(10s), a callback at 3s that starts a 4s timer sees it fire at 7s.
  const TimePoint target = now_ + d;
  for (;;) {
    auto it = queue_.begin();
    if (it == queue_.end() || it->first > target) break;
    auto when = it->first;
    auto entry = it->second;
    queue_.erase(it);
    if (entry->done) continue;
    entry->done = true;
    --pending_;
    if (when > now_) {
      wall_ += std::chrono::duration_cast<WallTime::duration>(when - now_);
      now_ = when;
    }
    auto fn = std::move(entry->fn);
    // Callbacks may call Now, AfterFunc or Stop, which lock this non-recursive mutex.
    lock.unlock();
    if (fn) fn();
    lock.lock();
  }
  // Adds only the remainder, 3s in that example (3 + 4 + 3 = 10).
  wall_ += std::chrono::duration_cast<WallTime::duration>(target - now_);
  now_ = target;
  cv_.notify_all();
}

size_t FakeClock::PendingTimers() const {
  std::lock_guard lock(mu_);
  return pending_;
}

bool FakeClock::WaitForTimers(size_t n, std::chrono::milliseconds guard) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, guard, [&] { return pending_ >= n; });
}

bool FakeClock::WaitForTimerDueIn(Duration d, std::chrono::milliseconds guard) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, guard, [&] {
    // Matches the exact due time, recomputed from now_ at each wake-up.
    auto [first, last] = queue_.equal_range(now_ + d);
    return std::any_of(first, last, [](const auto& e) { return !e.second->done; });
  });
}

size_t FakeClock::PendingAt(TimePoint at) const {
  std::lock_guard lock(mu_);
  auto [from, to] = queue_.equal_range(at);
  return static_cast<size_t>(std::count_if(from, to, [](const auto& e) { return !e.second->done; }));
}

size_t FakeClock::PendingDueBy(TimePoint by) const {
  std::lock_guard lock(mu_);
  return static_cast<size_t>(
      std::count_if(queue_.begin(), queue_.upper_bound(by), [](const auto& e) { return !e.second->done; }));
}

}  // namespace pc::timer
