// A bounded first-in-first-out queue of commands with a timed send. Storage grows as it fills.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "pkg/common/cmd2value.h"
#include "pkg/timer/clock.h"

namespace pc::common {

inline constexpr size_t kCmdQueueCapacity = 1000;

class CmdQueue : public std::enable_shared_from_this<CmdQueue> {
 public:
  // A capacity below 1 becomes 1. Send time-outs run on `clock`.
  static std::shared_ptr<CmdQueue> Make(size_t capacity = kCmdQueueCapacity,
                                        std::shared_ptr<timer::Clock> clock = timer::DefaultClock());

  // Enqueues at once when there is room, else waits for room until `timeout` has passed on the
  // queue's clock; false (and the command not enqueued) on time-out.
  bool Send(Cmd2Value&& cmd, timer::Duration timeout);
  // The next command, waiting for one; none once `ctx` is done (cancellation wins a tie).
  std::optional<Cmd2Value> Receive(const ccontext::Context& ctx);

  size_t Size() const;
  size_t Capacity() const { return capacity_; }

 private:
  CmdQueue(size_t capacity, std::shared_ptr<timer::Clock> clock) : capacity_(capacity), clock_(std::move(clock)) {}

  const size_t capacity_;
  const std::shared_ptr<timer::Clock> clock_;
  mutable std::mutex mu_;
  std::condition_variable notEmpty_;
  std::condition_variable notFull_;
  std::deque<Cmd2Value> items_;
};
using CmdQueuePtr = std::shared_ptr<CmdQueue>;

}  // namespace pc::common
