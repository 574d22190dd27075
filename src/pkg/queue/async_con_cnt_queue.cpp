#include "pkg/queue/async_con_cnt_queue.h"

#include <exception>

#include "pkg/executor/executor.h"
#include "pkg/queue/task_failure.h"

namespace pc::queue {

struct AsyncConCntQueue::State {
  mutable std::mutex mu;
  mutable std::condition_variable idle;
  std::condition_variable wake;  // workers lingering for more work
  std::deque<TaskFunc> taskQueue;
  int runningWorkers = 0;  // alive: running a function or lingering
  int lingering = 0;
  int busy = 0;  // running a function
  int maxConcurrency = 1;
  ccontext::ContextPtr ctx;
  ccontext::CancelFunc cancel;

  bool IdleLocked() const { return taskQueue.empty() && busy == 0; }
};

AsyncConCntQueue::AsyncConCntQueue(int maxConcurrency) : s_(std::make_shared<State>()) {
  s_->maxConcurrency = maxConcurrency < 1 ? 1 : maxConcurrency;
  std::tie(s_->ctx, s_->cancel) = ccontext::WithCancel(ccontext::Context::Background());
}

std::shared_ptr<AsyncConCntQueue> AsyncConCntQueue::Make(int maxConcurrency) {
  return std::shared_ptr<AsyncConCntQueue>(new AsyncConCntQueue(maxConcurrency));
}

errs::Error AsyncConCntQueue::Dispatch(TaskFunc fn) {
  if (!fn) return nullptr;
  std::lock_guard lock(s_->mu);
  if (s_->ctx->Done()) return nullptr;
  s_->taskQueue.push_back(std::move(fn));
  // A lingering worker for every pending function: no new worker needed.
  if (static_cast<int>(s_->taskQueue.size()) <= s_->lingering) {
    s_->wake.notify_one();
    return nullptr;
  }
  if (s_->runningWorkers >= s_->maxConcurrency) return nullptr;
  ++s_->runningWorkers;
  // The worker holds the state, so it may outlive the owner's handle.
  if (auto err = executor::Go([s = s_] { Worker(s); })) {
    // Undo the count, or the queue would wait forever for a worker that does not exist. A worker
    // still alive runs the function; with none (so nothing else was pending) it is handed back.
    --s_->runningWorkers;
    if (s_->runningWorkers > 0) return nullptr;
    s_->taskQueue.pop_back();
    if (s_->IdleLocked()) s_->idle.notify_all();
    return WorkerStartFailure("AsyncConCntQueue", errs::Text(err));
  }
  return nullptr;
}

void AsyncConCntQueue::Worker(std::shared_ptr<State> s) {
  bool ranOne = false;
  for (;;) {
    TaskFunc fn;
    {
      std::unique_lock lock(s->mu);
      if (ranOne) {
        --s->busy;
        if (s->IdleLocked()) s->idle.notify_all();
      }
      if (s->taskQueue.empty() && !s->ctx->Done()) {
        // A burst of work keeps its worker instead of handing each function to a new one.
        ++s->lingering;
        s->wake.wait_for(lock, kWorkerLinger.Get(), [&] { return !s->taskQueue.empty() || s->ctx->Done(); });
        --s->lingering;
      }
      if (s->taskQueue.empty() || s->ctx->Done()) {
        if (s->runningWorkers > 0) --s->runningWorkers;
        return;
      }
      fn = std::move(s->taskQueue.front());
      s->taskQueue.pop_front();
      ++s->busy;
    }
    ranOne = true;
    try {
      fn(s->ctx);
    } catch (const std::exception& e) {
      LogTaskFailure("AsyncConCntQueue task panic recovered: %v", e.what());
    } catch (...) {
      LogTaskFailure("AsyncConCntQueue task panic recovered: %v", "unknown exception");
    }
    fn = nullptr;  // the function's captures end before the worker waits for more
  }
}

void AsyncConCntQueue::Quit() {
  s_->cancel();
  std::lock_guard lock(s_->mu);
  s_->taskQueue.clear();
  s_->wake.notify_all();
  if (s_->IdleLocked()) s_->idle.notify_all();
}

bool AsyncConCntQueue::IsIdle() const {
  std::lock_guard lock(s_->mu);
  return s_->IdleLocked();
}

void AsyncConCntQueue::WaitIdle() const {
  std::unique_lock lock(s_->mu);
  s_->idle.wait(lock, [&] { return s_->IdleLocked(); });
}

}  // namespace pc::queue
