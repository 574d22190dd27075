/*
 * Runs tasks one after another in dispatch order on a worker thread started on demand. The worker
 * lingers for a time after its last task and then ends, and a later dispatch starts another. Under
 * one mutex, running_ says that a worker exists and busy_ that it is inside a task; dispatching,
 * waiting and shutdown all go by these two.
 */
#include "vylog/biz/serial_queue.h"

#include <atomic>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "vylog/logger.h"

namespace pc::biz {
namespace {

std::atomic<WorkerStart> g_workerStart{nullptr};

errs::Error startOwnThread(std::function<void()> work) {
  try {
    std::thread(std::move(work)).detach();
    return nullptr;
  } catch (const std::system_error& e) {
    return errs::New("serial queue worker thread not started", {{"err", e.what()}});
  }
}

}  // namespace

void SetWorkerStart(WorkerStart start) { g_workerStart.store(start); }

// The worker is detached and cannot be joined, so running_ turning false is the sign that it no
// longer uses the members.
SerialQueue::~SerialQueue() {
  Cancel();
  std::unique_lock lock(mu_);
  idle_.wait(lock, [this] { return !running_; });
}

bool SerialQueue::Dispatch(Task task) {
  if (!task) return false;
  std::lock_guard lock(mu_);
  if (stop_.stop_requested()) return false;
  tasks_.push_back(std::move(task));
  if (running_) {
    // Only a lingering worker waits; a busy one takes the task when it is done.
    if (!busy_) wake_.notify_one();
    return true;
  }
  running_ = true;
  const WorkerStart start = g_workerStart.load();
  // Called with mu_ held, so a start function must run the work on another thread; run inline,
  // Work would block on the same mutex.
  if (auto err = (start ? start : &startOwnThread)([this] { Work(); })) {
    // No thread to be had: run nothing now; the next dispatch tries again.
    running_ = false;
    vylog::WriteStderr(fmt::format("vylog biz logQueue panic: {}\n", errs::Text(err)));
    return false;
  }
  return true;
}

void SerialQueue::Cancel() {
  std::lock_guard lock(mu_);
  // Permanent: later dispatches are refused, and a task already running can see the request
  // through its token.
  stop_.request_stop();
  tasks_.clear();
  wake_.notify_all();
  idle_.notify_all();
}

void SerialQueue::WaitIdle() {
  std::unique_lock lock(mu_);
  // A lingering worker counts as idle, so callers do not wait out the linger time.
  idle_.wait(lock, [this] { return !running_ || (!busy_ && tasks_.empty()); });
}

void SerialQueue::Work() {
  for (;;) {
    Task task;
    {
      std::unique_lock lock(mu_);
      if (busy_) {
        // Cleared only here, after the previous task has returned and been destroyed, so a waiter
        // never wakes while it is still in use.
        busy_ = false;
        if (tasks_.empty()) idle_.notify_all();
      }
      if (tasks_.empty() && !stop_.stop_requested()) {
        wake_.wait_for(lock, kLinger, [this] { return !tasks_.empty() || stop_.stop_requested(); });
      }
      if (tasks_.empty() || stop_.stop_requested()) {
        running_ = false;
        // Notified under the lock: once it is released this worker no longer touches the queue.
        idle_.notify_all();
        return;
      }
      task = std::move(tasks_.front());
      tasks_.pop_front();
      busy_ = true;
    }
    try {
      task(stop_.get_token());
    } catch (const std::exception& e) {
      vylog::WriteStderr(fmt::format("vylog biz logQueue panic: {}\n", e.what()));
    } catch (...) {
      vylog::WriteStderr("vylog biz logQueue panic: unknown failure\n");
    }
    task = nullptr;
  }
}

}  // namespace pc::biz
