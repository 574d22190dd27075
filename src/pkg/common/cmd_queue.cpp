/*
 * Passes commands between threads through a bounded deque guarded by one mutex, with one condition
 * variable for room and one for items. Each side signals the other after changing the deque.
 * Time-outs and cancellation arrive as callbacks that wake the waiters.
 */
#include "pkg/common/cmd_queue.h"

#include <algorithm>
#include <atomic>

namespace pc::common {

std::shared_ptr<CmdQueue> CmdQueue::Make(size_t capacity, std::shared_ptr<timer::Clock> clock) {
  return std::shared_ptr<CmdQueue>(new CmdQueue(std::max<size_t>(capacity, 1), clock ? std::move(clock) : timer::DefaultClock()));
}

bool CmdQueue::Send(Cmd2Value&& cmd, timer::Duration timeout) {
  {
    std::lock_guard lock(mu_);
    if (items_.size() < capacity_) {
      items_.push_back(std::move(cmd));
      notEmpty_.notify_one();
      return true;
    }
  }
  // Shared with the timer callback, so one that runs late touches nothing on this call's stack.
  auto expired = std::make_shared<std::atomic<bool>>(false);
  std::weak_ptr<CmdQueue> weak = weak_from_this();
  auto t = clock_->AfterFunc(timeout, [weak, expired] {
    expired->store(true);
    if (auto q = weak.lock()) {
      // Taking the lock before notifying closes the gap between a sender's check of the flag and
      // its sleep, where the wake-up would be lost.
      std::lock_guard lock(q->mu_);
      q->notFull_.notify_all();
    }
  });
  bool sent = false;
  {
    std::unique_lock lock(mu_);
    notFull_.wait(lock, [&] { return items_.size() < capacity_ || expired->load(); });
    // Room is tested again, not the flag: a slot freed just as time ran out still takes the
    // command.
    if (items_.size() < capacity_) {
      items_.push_back(std::move(cmd));
      notEmpty_.notify_one();
      sent = true;
    }
  }
  t->Stop();
  return sent;
}

std::optional<Cmd2Value> CmdQueue::Receive(const ccontext::Context& ctx) {
  std::weak_ptr<CmdQueue> weak = weak_from_this();
  auto wake = ctx.OnDone([weak] {
    if (auto q = weak.lock()) {
      std::lock_guard lock(q->mu_);
      q->notEmpty_.notify_all();
    }
  });
  std::unique_lock lock(mu_);
  notEmpty_.wait(lock, [&] { return !items_.empty() || ctx.Done(); });
  if (ctx.Done()) return std::nullopt;
  Cmd2Value cmd = std::move(items_.front());
  items_.pop_front();
  notFull_.notify_one();
  return cmd;
}

size_t CmdQueue::Size() const {
  std::lock_guard lock(mu_);
  return items_.size();
}

}  // namespace pc::common
