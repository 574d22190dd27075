#include "pkg/queue/async_serial_replace_queue.h"

#include <exception>

#include "pkg/executor/executor.h"
#include "pkg/queue/async_con_cnt_queue.h"
#include "pkg/queue/task_failure.h"

namespace pc::queue {

struct AsyncSerialReplaceQueue::State {
  mutable std::mutex mu;
  mutable std::condition_variable idle;
  std::condition_variable wake;  // the worker lingering for more work
  std::deque<std::shared_ptr<ReplaceTask>> taskQueue;
  bool running = false;  // the worker is alive: running a task or lingering
  bool busy = false;     // the worker runs a task
  bool stopped = false;

  bool IdleLocked() const { return !busy && taskQueue.empty(); }
};

AsyncSerialReplaceQueue::AsyncSerialReplaceQueue() : s_(std::make_shared<State>()) {}

std::shared_ptr<AsyncSerialReplaceQueue> AsyncSerialReplaceQueue::Make() {
  return std::shared_ptr<AsyncSerialReplaceQueue>(new AsyncSerialReplaceQueue());
}

errs::Error AsyncSerialReplaceQueue::Dispatch(ReplaceTask task) {
  if (!task.TaskFunc) return nullptr;
  std::lock_guard lock(s_->mu);
  if (s_->stopped) return nullptr;
  auto& q = s_->taskQueue;
  for (auto it = q.begin(); it != q.end(); ++it) {
    if ((*it)->TaskId != task.TaskId) continue;
    if (task.Compare < (*it)->Compare) return nullptr;
    q.erase(it);
    break;
  }
  // A replacement goes to the end: it takes the place of the latest submission.
  q.push_back(std::make_shared<ReplaceTask>(std::move(task)));
  if (s_->running) {
    s_->wake.notify_one();
    return nullptr;
  }
  s_->running = true;
  if (auto err = executor::Go([s = s_] { Worker(s); })) {
    // Without a worker nothing was pending, so the queue goes back to empty; the next submission
    // starts a worker again.
    s_->running = false;
    q.pop_back();
    s_->idle.notify_all();
    return WorkerStartFailure("AsyncSerialReplaceQueue", errs::Text(err));
  }
  return nullptr;
}

void AsyncSerialReplaceQueue::Worker(std::shared_ptr<State> s) {
  for (;;) {
    std::shared_ptr<ReplaceTask> task;
    {
      std::unique_lock lock(s->mu);
      if (s->busy) {
        s->busy = false;
        if (s->IdleLocked()) s->idle.notify_all();
      }
      if (!s->stopped && s->taskQueue.empty()) {
        s->wake.wait_for(lock, kWorkerLinger.Get(), [&] { return s->stopped || !s->taskQueue.empty(); });
      }
      if (s->stopped || s->taskQueue.empty()) {
        s->running = false;
        s->idle.notify_all();
        return;
      }
      task = std::move(s->taskQueue.front());
      s->taskQueue.pop_front();
      s->busy = true;
    }
    try {
      task->TaskFunc();
    } catch (const std::exception& e) {
      LogTaskFailure("AsyncSerialReplaceQueue task panic recovered: %v", e.what());
    } catch (...) {
      LogTaskFailure("AsyncSerialReplaceQueue task panic recovered: %v", "unknown exception");
    }
    task.reset();  // the task's captures end before the worker waits for more
  }
}

void AsyncSerialReplaceQueue::Quit() {
  std::lock_guard lock(s_->mu);
  s_->stopped = true;
  s_->taskQueue.clear();
  s_->wake.notify_all();
  if (s_->IdleLocked()) s_->idle.notify_all();
}

size_t AsyncSerialReplaceQueue::PendingCount() const {
  std::lock_guard lock(s_->mu);
  return s_->taskQueue.size();
}

void AsyncSerialReplaceQueue::WaitIdle() const {
  std::unique_lock lock(s_->mu);
  s_->idle.wait(lock, [&] { return s_->IdleLocked(); });
}

}  // namespace pc::queue
