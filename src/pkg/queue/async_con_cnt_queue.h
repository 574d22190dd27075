// Runs submitted functions on worker tasks started on demand (on the process executor), in
// submission order, with at most a fixed number running at once. A worker stays a short while
// after its last function for more work, then ends.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "pkg/ccontext/context.h"
#include "pkg/timer/timing_constant.h"
#include "tools/errs/errs.h"

namespace pc::queue {

using TaskFunc = std::function<void(const ccontext::ContextPtr& ctx)>;

// How long a queue's worker waits for more work after its last function.
inline constinit timer::TimingConstant kWorkerLinger{std::chrono::milliseconds(1000)};

class AsyncConCntQueue {
 public:
  // A limit below 1 becomes 1.
  static std::shared_ptr<AsyncConCntQueue> Make(int maxConcurrency);

  // Submits `fn`; ignored when it is empty or the queue has been quit. Never blocks beyond the
  // queue's lock. Functions run with the queue's own context, which Quit cancels. When no worker
  // is alive and none can be started, `fn` is not kept and the error is returned (and logged);
  // the queue starts a worker again on the next submission.
  errs::Error Dispatch(TaskFunc fn);
  // Cancels the queue's context and drops the functions not yet started; final.
  void Quit();
  // No function pending or running (a worker may still linger for more).
  bool IsIdle() const;
  // Blocks until IsIdle() (owners that must drain before teardown, tests).
  void WaitIdle() const;

 private:
  struct State;
  explicit AsyncConCntQueue(int maxConcurrency);
  static void Worker(std::shared_ptr<State> s);
  std::shared_ptr<State> s_;
};
using AsyncConCntQueuePtr = std::shared_ptr<AsyncConCntQueue>;

inline AsyncConCntQueuePtr MakeAsyncConCntQueue(int maxConcurrency) { return AsyncConCntQueue::Make(maxConcurrency); }

// A queue that runs one function at a time, in submission order.
class AsyncSerialQueue {
 public:
  AsyncSerialQueue() : q_(AsyncConCntQueue::Make(1)) {}
  errs::Error Dispatch(TaskFunc fn) { return q_->Dispatch(std::move(fn)); }
  bool IsIdle() const { return q_->IsIdle(); }
  void Quit() { q_->Quit(); }
  void WaitIdle() const { q_->WaitIdle(); }

 private:
  AsyncConCntQueuePtr q_;
};
using AsyncSerialQueuePtr = std::shared_ptr<AsyncSerialQueue>;

inline AsyncSerialQueuePtr MakeAsyncSerialQueue() { return std::make_shared<AsyncSerialQueue>(); }

}  // namespace pc::queue
