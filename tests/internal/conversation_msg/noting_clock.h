// A fake clock that tells a test when a task has read the time (a lock waiter notes its start
// first, so a test can tell the waiter is in place).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "pkg/timer/fake_clock.h"

namespace pc::conversation_msg::testing {

class NotingClock final : public timer::Clock {
 public:
  explicit NotingClock(std::shared_ptr<timer::FakeClock> inner) : inner_(std::move(inner)) {}
  timer::TimePoint Now() const override {
    auto now = inner_->Now();
    std::lock_guard lock(mu_);
    ++reads_;
    cv_.notify_all();
    return now;
  }
  std::shared_ptr<timer::Timer> AfterFunc(timer::Duration d, std::function<void()> fn) override {
    return inner_->AfterFunc(d, std::move(fn));
  }
  // Counts reads from now on.
  void Arm() {
    std::lock_guard lock(mu_);
    reads_ = 0;
  }
  bool WaitForReads(size_t n) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return reads_ >= n; });
  }

 private:
  std::shared_ptr<timer::FakeClock> inner_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  mutable size_t reads_ = 0;
};

}  // namespace pc::conversation_msg::testing
