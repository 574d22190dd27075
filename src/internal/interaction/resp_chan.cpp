#include "internal/interaction/resp_chan.h"

#include "pkg/common/dispatch.h"

namespace pc::interaction {

template <class Pred>
bool RespChan::WaitLocked(std::unique_lock<std::mutex>& lock, const ccontext::Context* ctx,
                          std::optional<timer::Duration> timeout, Pred ready) {
  if (ready()) return true;
  // Wake-ups only notify; the state under the lock decides. They hold the channel weakly: a timer
  // that fires while this wait returns must not touch a channel that is gone.
  auto expired = std::make_shared<bool>(false);  // guarded by mu_
  std::weak_ptr<RespChan> weak = weak_from_this();
  auto wake = [weak, expired](bool byTimer) {
    auto self = weak.lock();
    if (!self) return;
    {
      std::lock_guard g(self->mu_);
      if (byTimer) *expired = true;
    }
    self->cv_.notify_all();
  };
  // A context that is already done runs its callback at once, so callbacks are set up unlocked.
  lock.unlock();
  ccontext::Context::DoneCallback onDone;
  if (ctx) onDone = ctx->OnDone([wake] { wake(false); });
  std::shared_ptr<timer::Timer> timer;
  if (timeout) timer = clock_->AfterFunc(*timeout, [wake] { wake(true); });
  lock.lock();
  cv_.wait(lock, [&] { return ready() || *expired || (ctx && ctx->Done()); });
  lock.unlock();
  if (timer) timer->Stop();
  onDone = {};
  lock.lock();
  return ready();
}

bool RespChan::TryPut(GeneralWsRespPtr resp) {
  {
    std::lock_guard lock(mu_);
    if (closed_ || slot_) return false;
    slot_ = std::move(resp);
  }
  cv_.notify_all();
  return true;
}

errs::Error RespChan::Put(GeneralWsRespPtr resp, timer::Duration timeout) {
  std::unique_lock lock(mu_);
  if (!WaitLocked(lock, nullptr, timeout, [&] { return closed_ || !slot_; })) return common::ErrSendCmdTimeout();
  if (closed_) return errs::New("response channel closed");
  slot_ = std::move(resp);
  lock.unlock();
  cv_.notify_all();
  return nullptr;
}

RespChan::Received RespChan::Receive(const ccontext::Context* ctx, std::optional<timer::Duration> timeout) {
  std::unique_lock lock(mu_);
  const bool woke = WaitLocked(lock, ctx, timeout, [&] { return closed_ || slot_ != nullptr; });
  if (slot_) {
    Received r{Outcome::Got, std::move(slot_)};
    slot_ = nullptr;
    lock.unlock();
    cv_.notify_all();
    return r;
  }
  if (closed_) return {Outcome::Closed, nullptr};
  (void)woke;
  if (ctx && ctx->Done()) return {Outcome::Done, nullptr};
  return {Outcome::TimedOut, nullptr};
}

void RespChan::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

bool RespChan::Closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

}  // namespace pc::interaction
