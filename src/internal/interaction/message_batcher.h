// The push batcher between the read loop and the message syncer. At low arrival rates each push
// goes on at once; above 20 messages in 10 seconds, pushes of one space are merged and released
// after a delay that grows with the rate, at most one second after the batch opened.
//
// Batches go to the handler on the batcher's own delivery worker, one at a time and in the order
// they were taken. The flush timer only queues a batch: its callback shares one task with every
// timer of the process, while the handler may wait seconds for room downstream. The read loop
// (Enqueue) waits while the small delivery queue is full, so a slow consumer still slows reading.
//
// Traits supplies the record types and their few operations:
//   using Context = ...;  using Push = ...;
//   static std::string SpaceOf(const Context&);
//   static size_t CountMessages(const Push&);
//   static void Merge(Push& into, Push&& from);  // per conversation: append messages, take IsEnd/EndSeq
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/interaction/delivery_worker.h"
#include "pkg/timer/clock.h"

namespace pc::interaction {

struct BatcherLimits {
  timer::Duration window = std::chrono::seconds(10);
  size_t low_rate = 20;
  size_t high_rate = 200;
  timer::Duration min_delay = std::chrono::milliseconds(50);
  timer::Duration max_delay = std::chrono::seconds(1);
  timer::Duration min_timer = std::chrono::milliseconds(1);
  // An open batch is released at this many pending messages whatever the rate.
  size_t max_pending = 400;
  // Batches taken but not yet handed over before Enqueue waits for room.
  size_t max_queued_batches = 4;
};

// The delay of a batch for `recent` messages in the window.
inline timer::Duration ComputeBatchDelay(size_t recent, const BatcherLimits& l = {}) {
  if (recent >= l.high_rate) return l.max_delay;
  if (recent <= l.low_rate) return l.min_delay;
  double span = static_cast<double>((l.max_delay - l.min_delay).count());
  double frac = static_cast<double>(recent - l.low_rate) / static_cast<double>(l.high_rate - l.low_rate);
  auto d = l.min_delay + timer::Duration(static_cast<int64_t>(frac * span));
  return d > l.max_delay ? l.max_delay : d;
}

template <class Traits>
class MessageBatcher : public std::enable_shared_from_this<MessageBatcher<Traits>> {
 public:
  using Context = typename Traits::Context;
  using Push = typename Traits::Push;
  using Handler = std::function<void(std::vector<Context> contexts, Push batch)>;

  static std::shared_ptr<MessageBatcher> Make(Handler handler, std::shared_ptr<timer::Clock> clock,
                                              BatcherLimits limits = {}) {
    return std::shared_ptr<MessageBatcher>(new MessageBatcher(std::move(handler), std::move(clock), limits));
  }

  // Owners call Close first. Without it the open batch is dropped and the batches already taken
  // are still handed over before this returns, which would hold up the timer task if the last
  // reference went away in a flush.
  ~MessageBatcher() {
    if (flush_timer_) flush_timer_->Stop();
  }

  // Called by the read loop; waits while the delivery queue is full.
  void Enqueue(Context ctx, Push push) {
    // Waiting happens before the lock: the timer needs it to take a batch meanwhile.
    delivery_.WaitForRoom();
    {
      std::lock_guard lock(mu_);
      const auto now = clock_->Now();
      const size_t count = Traits::CountMessages(push);
      const size_t recent = RecordArrivalLocked(now, count);

      if (!contexts_.empty() && Traits::SpaceOf(contexts_.front()) != Traits::SpaceOf(ctx)) TakeLocked();

      if (recent < limits_.low_rate) {
        TakeLocked();
        HandOverLocked(std::vector<Context>{std::move(ctx)}, std::move(push));
      } else {
        contexts_.push_back(std::move(ctx));
        if (buffer_) Traits::Merge(*buffer_, std::move(push));
        else buffer_ = std::move(push);
        pending_ += count;
        if (first_buffered_ == timer::TimePoint{}) first_buffered_ = now;

        const auto delay = ComputeBatchDelay(recent, limits_);
        const auto deadline = first_buffered_ + delay;
        const auto age = now - first_buffered_;
        if (age >= limits_.max_delay || age >= delay || now > deadline ||
            (pending_ >= limits_.max_pending)) {
          TakeLocked();
        } else {
          EnsureTimerLocked(deadline);
        }
      }
    }
  }

  // Releases what is buffered and returns once every batch taken so far has been handed over;
  // nothing is handed over after this. Called from the handler, it returns at once and the rest
  // still goes out after the handler returns.
  void Close() {
    {
      std::lock_guard lock(mu_);
      TakeLocked();
      handler_ = nullptr;
    }
    delivery_.Close();
  }

  // Blocks until every batch taken so far has been handed over; false when that took longer than
  // `guard` (tests).
  bool WaitHandedOver(std::chrono::milliseconds guard = std::chrono::seconds(30)) const {
    return delivery_.WaitIdle(guard);
  }

 private:
  struct Arrival {
    timer::TimePoint ts;
    size_t count;
  };

  MessageBatcher(Handler handler, std::shared_ptr<timer::Clock> clock, BatcherLimits limits)
      : handler_(std::move(handler)), clock_(std::move(clock)), limits_(limits),
        delivery_(limits.max_queued_batches) {}

  size_t RecordArrivalLocked(timer::TimePoint now, size_t count) {
    if (count < 1) return recent_total_;
    while (!arrivals_.empty() && arrivals_.front().ts < now - limits_.window) {
      recent_total_ -= arrivals_.front().count;
      arrivals_.pop_front();
    }
    arrivals_.push_back({now, count});
    recent_total_ += count;
    return recent_total_;
  }

  void CancelTimerLocked() {
    if (flush_timer_) flush_timer_->Stop();
    flush_timer_.reset();
    next_flush_at_ = {};
  }

  // Queues a batch for the delivery worker. Under the lock, so batches are queued in the order
  // they are taken whichever task takes them.
  void HandOverLocked(std::vector<Context> contexts, Push batch) {
    if (!handler_ || Traits::CountMessages(batch) == 0) return;
    delivery_.Post([handler = handler_, contexts = std::move(contexts), batch = std::move(batch)]() mutable {
      handler(std::move(contexts), std::move(batch));
    });
  }

  // Queues the open batch for hand-over.
  void TakeLocked() {
    CancelTimerLocked();
    if (buffer_) HandOverLocked(std::move(contexts_), std::move(*buffer_));
    buffer_.reset();
    contexts_.clear();
    pending_ = 0;
    first_buffered_ = {};
  }

  // The wait is measured from a fresh reading: time has moved on since the push was counted, and
  // a deadline passed meanwhile still gets a timer (of the shortest wait).
  void EnsureTimerLocked(timer::TimePoint at) {
    const auto now = clock_->Now();
    auto wait = at - now;
    if (wait <= timer::Duration::zero()) {
      at = now + limits_.min_timer;
      wait = limits_.min_timer;
    }
    if (flush_timer_ && next_flush_at_ == at) return;
    if (flush_timer_) flush_timer_->Stop();
    next_flush_at_ = at;
    std::weak_ptr<MessageBatcher> weak = this->weak_from_this();
    flush_timer_ = clock_->AfterFunc(wait, [weak] {
      if (auto self = weak.lock()) self->OnTimer();
    });
  }

  // Runs on the clock's timer task: only queues, never waits.
  void OnTimer() {
    std::lock_guard lock(mu_);
    flush_timer_.reset();
    next_flush_at_ = {};
    TakeLocked();
  }

  std::mutex mu_;
  std::optional<Push> buffer_;
  std::vector<Context> contexts_;
  Handler handler_;
  std::shared_ptr<timer::Clock> clock_;
  BatcherLimits limits_;
  std::shared_ptr<timer::Timer> flush_timer_;
  timer::TimePoint next_flush_at_{};
  std::deque<Arrival> arrivals_;
  size_t recent_total_ = 0;
  size_t pending_ = 0;
  timer::TimePoint first_buffered_{};
  // Destroyed first: hands over what is queued and ends its thread.
  DeliveryWorker delivery_;
};

}  // namespace pc::interaction
