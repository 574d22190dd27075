/*
 * Passes tasks through a mutex-guarded queue to a single thread, which releases the mutex while a
 * task runs so that producers can go on posting. Object and thread share the state, so the thread
 * can empty the queue even after it was detached. Closing refuses new tasks but leaves the queued
 * ones to run.
 */
#include "internal/interaction/delivery_worker.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>

#include "pkg/queue/task_failure.h"
#include "vylog/vylog.h"

namespace pc::interaction {

struct DeliveryWorker::State {
  // With a capacity of 0, WaitForRoom would block even on an empty queue, so it is raised to 1.
  explicit State(size_t cap) : capacity(cap < 1 ? 1 : cap) {}

  const size_t capacity;
  mutable std::mutex mu;
  std::condition_variable work;          // a task was queued, or the worker was closed
  std::condition_variable room;          // a task was taken, or the worker was closed
  mutable std::condition_variable idle;  // the queue ran empty with no task running
  std::deque<Task> tasks;
  bool running = false;
  bool closed = false;
  std::thread::id worker;

  bool IdleLocked() const { return tasks.empty() && !running; }
};

DeliveryWorker::DeliveryWorker(size_t capacity) : s_(std::make_shared<State>(capacity)) {
  // Run takes this mutex first, so no task runs before the worker's id is recorded.
  std::lock_guard lock(s_->mu);
  thread_ = std::thread(&DeliveryWorker::Run, s_);
  s_->worker = thread_.get_id();
}

DeliveryWorker::~DeliveryWorker() { Close(); }

void DeliveryWorker::Run(const std::shared_ptr<State>& s) {
  std::unique_lock lock(s->mu);
  for (;;) {
    s->work.wait(lock, [&] { return !s->tasks.empty() || s->closed; });
    // Waking with an empty queue means closed; while tasks remain, a closed worker keeps running
    // them.
    if (s->tasks.empty()) break;
    Task task = std::move(s->tasks.front());
    s->tasks.pop_front();
    s->running = true;
    s->room.notify_all();
    lock.unlock();
    try {
      task();
    } catch (const std::exception& e) {
      queue::LogTaskFailure("push hand-over failed: %v", e.what());
    } catch (...) {
      queue::LogTaskFailure("push hand-over failed: %v", "unknown exception");
    }
    task = nullptr;  // what the task holds goes before the worker reports idle
    lock.lock();
    s->running = false;
    if (s->IdleLocked()) s->idle.notify_all();
  }
  s->idle.notify_all();
}

void DeliveryWorker::WaitForRoom() {
  std::unique_lock lock(s_->mu);
  if (s_->closed || s_->tasks.size() < s_->capacity || std::this_thread::get_id() == s_->worker) return;
  // Worth a line: frames stay unread until the consumer catches up.
  vylog::Debug(nullptr, "push hand-over queue full, reading waits for room", {"queued", s_->tasks.size()});
  s_->room.wait(lock, [&] { return s_->closed || s_->tasks.size() < s_->capacity; });
}

bool DeliveryWorker::Post(Task task) {
  {
    std::lock_guard lock(s_->mu);
    if (s_->closed) return false;
    // Capacity is not checked here, so the queue may grow past it; only callers of WaitForRoom are
    // held back.
    s_->tasks.push_back(std::move(task));
  }
  s_->work.notify_one();
  return true;
}

void DeliveryWorker::Close() {
  {
    std::lock_guard lock(s_->mu);
    s_->closed = true;
  }
  s_->work.notify_all();
  s_->room.notify_all();
  if (!thread_.joinable()) return;
  if (std::this_thread::get_id() == thread_.get_id()) thread_.detach();
  else thread_.join();
}

bool DeliveryWorker::WaitIdle(std::chrono::milliseconds guard) const {
  std::unique_lock lock(s_->mu);
  return s_->idle.wait_for(lock, guard, [&] { return s_->IdleLocked(); });
}

}  // namespace pc::interaction
