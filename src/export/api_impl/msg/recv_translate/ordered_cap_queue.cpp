/*
 * Runs items first in, first out on a bounded number of draining tasks. Push reserves a place in
 * `running` before it starts a task, and Drain gives the place back under the same lock that
 * showed it an empty queue. An item pushed at that moment is therefore either taken by the task or
 * sees the lower count.
 */
#include "export/api_impl/msg/recv_translate/ordered_cap_queue.h"

#include <exception>
#include <utility>

#include "vylog/vylog.h"

namespace pc::api_impl::msg_recv_translate {

// A cap of 0 becomes 1, since with 0 Push would never start a task.
OrderedCapQueue::OrderedCapQueue(size_t cap, Starter starter)
    : cap_(cap == 0 ? 1 : cap), starter_(std::move(starter)), s_(std::make_shared<State>()) {}

void OrderedCapQueue::Push(std::function<void()> item) {
  if (!item) return;
  {
    std::lock_guard lock(s_->mu);
    s_->waiting.push_back(std::move(item));
    ++s_->queued;
    if (s_->running >= cap_) return;
    ++s_->running;
  }
  // The task shares ownership of the state, so it can outlive the queue object.
  auto s = s_;
  if (auto err = starter_([s] { Drain(s); })) {
    vylog::Warn(nullptr, "queued work could not start a task", err);
    bool alone = false;
    {
      std::lock_guard lock(s_->mu);
      // A count of 1 is this call's own reservation, so nobody else would take the item and the
      // caller drains. With a higher count another drainer takes it, and the reservation is
      // returned.
      alone = s_->running == 1;
      if (!alone) --s_->running;
    }
    if (alone) Drain(s_);
  }
}

uint64_t OrderedCapQueue::queued() const {
  std::lock_guard lock(s_->mu);
  return s_->queued;
}

void OrderedCapQueue::Drain(const std::shared_ptr<State>& s) {
  for (;;) {
    std::function<void()> item;
    {
      std::lock_guard lock(s->mu);
      if (s->waiting.empty()) {
        --s->running;
        return;
      }
      item = std::move(s->waiting.front());
      s->waiting.pop_front();
    }
    // An exception that left this loop would skip the decrement of `running` and lose a place for
    // good.
    try {
      item();
    } catch (const std::exception& e) {
      vylog::Error(nullptr, "queued work failed", errs::New(e.what()));
    }
  }
}

}  // namespace pc::api_impl::msg_recv_translate
