#include "pkg/queue/async_serial_replace_queue.h"

#include <exception>
#include <thread>

#include "pkg/queue/task_failure.h"

namespace pc::queue {

struct AsyncSerialReplaceQueue::State {
  mutable std::mutex mu;
  mutable std::condition_variable idle;
  std::deque<std::shared_ptr<ReplaceTask>> taskQueue;
  bool running = false;
  bool stopped = false;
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
  if (s_->running) return nullptr;
  s_->running = true;
  try {
    std::thread(&AsyncSerialReplaceQueue::Worker, s_).detach();
  } catch (const std::exception& e) {
    // Without a worker nothing was pending, so the queue goes back to empty; the next submission
    // starts a worker again.
    s_->running = false;
    q.pop_back();
    s_->idle.notify_all();
    return WorkerStartFailure("AsyncSerialReplaceQueue", e.what());
  }
  return nullptr;
}

void AsyncSerialReplaceQueue::Worker(std::shared_ptr<State> s) {
  for (;;) {
    std::shared_ptr<ReplaceTask> task;
    {
      std::lock_guard lock(s->mu);
      if (s->stopped || s->taskQueue.empty()) {
        s->running = false;
        s->idle.notify_all();
        return;
      }
      task = std::move(s->taskQueue.front());
      s->taskQueue.pop_front();
    }
    try {
      task->TaskFunc();
    } catch (const std::exception& e) {
      LogTaskFailure("AsyncSerialReplaceQueue task panic recovered: %v", e.what());
    } catch (...) {
      LogTaskFailure("AsyncSerialReplaceQueue task panic recovered: %v", "unknown exception");
    }
  }
}

void AsyncSerialReplaceQueue::Quit() {
  std::lock_guard lock(s_->mu);
  s_->stopped = true;
  s_->taskQueue.clear();
  if (!s_->running) s_->idle.notify_all();
}

size_t AsyncSerialReplaceQueue::PendingCount() const {
  std::lock_guard lock(s_->mu);
  return s_->taskQueue.size();
}

void AsyncSerialReplaceQueue::WaitIdle() const {
  std::unique_lock lock(s_->mu);
  s_->idle.wait(lock, [&] { return !s_->running && s_->taskQueue.empty(); });
}

}  // namespace pc::queue
