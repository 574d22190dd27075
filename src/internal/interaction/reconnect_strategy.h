// The waits between connection attempts.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "pkg/timer/clock.h"
#include "pkg/timer/timing_constant.h"

namespace pc::interaction {

// The first wait after a failed attempt; the later ones double it four times.
inline constinit timer::TimingConstant kReconnectFirstWait{std::chrono::seconds(1)};

class ReconnectStrategy {
 public:
  virtual ~ReconnectStrategy() = default;
  // The wait before the next attempt.
  virtual timer::Duration GetSleepInterval() = 0;
  // Called after a successful connect.
  virtual void Reset() = 0;
};

// 1, 2, 4, 8, 16 s, then from 1 s again, without an end; a reset starts over at 1 s.
class ExponentialRetry final : public ReconnectStrategy {
 public:
  timer::Duration GetSleepInterval() override {
    std::lock_guard lock(mu_);
    ++index_;
    return kReconnectFirstWait.Get() * kDoublings[static_cast<size_t>(index_) % kDoublings.size()];
  }
  void Reset() override {
    std::lock_guard lock(mu_);
    index_ = -1;
  }

 private:
  std::mutex mu_;
  static constexpr std::array<int64_t, 5> kDoublings{1, 2, 4, 8, 16};
  int64_t index_ = -1;
};

}  // namespace pc::interaction
