// Work that starts in arrival order with at most `cap` items running at once, on the tasks of a
// starter (the cached executor): a running task takes the next waiting item when it finishes its
// own, so waiting items cost no task and no thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "tools/errs/errs.h"

namespace pc::api_impl::msg_recv_translate {

class OrderedCapQueue {
 public:
  using Starter = std::function<errs::Error(std::function<void()>)>;
  OrderedCapQueue(size_t cap, Starter starter);

  // Queues the item; starts a task when fewer than `cap` run. When no task can be started and none
  // runs, the item runs on the calling thread rather than waiting for a later push.
  void Push(std::function<void()> item);
  // Items ever queued.
  uint64_t queued() const;

 private:
  struct State {
    std::mutex mu;
    std::deque<std::function<void()>> waiting;
    size_t running = 0;
    uint64_t queued = 0;
  };
  static void Drain(const std::shared_ptr<State>& s);

  size_t cap_;
  Starter starter_;
  std::shared_ptr<State> s_;
};

}  // namespace pc::api_impl::msg_recv_translate
