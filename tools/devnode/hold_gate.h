// A route's switch that keeps its answers waiting until released, so a test can act while a
// request is in flight. A request never waits longer than the safety limit.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace pc::devnode {

class HoldGate {
 public:
  static constexpr std::chrono::seconds kSafetyLimit{20};

  void Hold() {
    std::lock_guard lk(mu_);
    held_ = true;
  }
  void Release() {
    {
      std::lock_guard lk(mu_);
      held_ = false;
    }
    released_.notify_all();
  }
  // Returns once the gate is open, or after the safety limit.
  void Pass() {
    std::unique_lock lk(mu_);
    released_.wait_for(lk, kSafetyLimit, [this] { return !held_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable released_;
  bool held_ = false;
};

}  // namespace pc::devnode
