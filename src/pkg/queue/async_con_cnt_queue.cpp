#include "pkg/queue/async_con_cnt_queue.h"

#include <exception>
#include <thread>

#include "pkg/queue/task_failure.h"

namespace pc::queue {

struct AsyncConCntQueue::State {
  mutable std::mutex mu;
  mutable std::condition_variable idle;
  std::deque<TaskFunc> taskQueue;
  int runningWorkers = 0;
  int maxConcurrency = 1;
  ccontext::ContextPtr ctx;
  ccontext::CancelFunc cancel;

  bool IdleLocked() const { return taskQueue.empty() && runningWorkers == 0; }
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
  if (s_->runningWorkers >= s_->maxConcurrency) return nullptr;
  ++s_->runningWorkers;
  try {
    // The worker holds the state, so it may outlive the owner's handle.
    std::thread(&AsyncConCntQueue::Worker, s_).detach();
  } catch (const std::exception& e) {
    // Undo the count, or the queue would wait forever for a worker that does not exist. A worker
    // still alive runs the function; with none (so nothing else was pending) it is handed back.
    --s_->runningWorkers;
    if (s_->runningWorkers > 0) return nullptr;
    s_->taskQueue.pop_back();
    if (s_->IdleLocked()) s_->idle.notify_all();
    return WorkerStartFailure("AsyncConCntQueue", e.what());
  }
  return nullptr;
}

void AsyncConCntQueue::Worker(std::shared_ptr<State> s) {
  for (;;) {
    TaskFunc fn;
    {
      std::lock_guard lock(s->mu);
      if (s->taskQueue.empty() || s->ctx->Done()) {
        if (s->runningWorkers > 0) --s->runningWorkers;
        if (s->IdleLocked()) s->idle.notify_all();
        return;
      }
      fn = std::move(s->taskQueue.front());
      s->taskQueue.pop_front();
    }
    try {
      fn(s->ctx);
    } catch (const std::exception& e) {
      LogTaskFailure("AsyncConCntQueue task panic recovered: %v", e.what());
    } catch (...) {
      LogTaskFailure("AsyncConCntQueue task panic recovered: %v", "unknown exception");
    }
  }
}

void AsyncConCntQueue::Quit() {
  s_->cancel();
  std::lock_guard lock(s_->mu);
  s_->taskQueue.clear();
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
