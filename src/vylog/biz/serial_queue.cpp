#include "vylog/biz/serial_queue.h"

#include <thread>

#include <fmt/format.h>

#include "vylog/logger.h"

namespace pc::biz {

SerialQueue::~SerialQueue() {
  Cancel();
  WaitIdle();
}

void SerialQueue::Dispatch(Task task) {
  if (!task) return;
  std::lock_guard lock(mu_);
  if (stop_.stop_requested()) return;
  tasks_.push_back(std::move(task));
  if (running_) return;
  running_ = true;
  try {
    std::thread([this] { Work(); }).detach();
  } catch (const std::exception& e) {
    // No thread to be had: run nothing now; the next dispatch tries again.
    running_ = false;
    vylog::WriteStderr(fmt::format("vylog biz logQueue panic: {}\n", e.what()));
  }
}

void SerialQueue::Cancel() {
  std::lock_guard lock(mu_);
  stop_.request_stop();
  tasks_.clear();
  idle_.notify_all();
}

void SerialQueue::WaitIdle() {
  std::unique_lock lock(mu_);
  idle_.wait(lock, [this] { return !running_; });
}

void SerialQueue::Work() {
  for (;;) {
    Task task;
    {
      std::lock_guard lock(mu_);
      if (tasks_.empty() || stop_.stop_requested()) {
        running_ = false;
        // Notified under the lock: once it is released this worker no longer touches the queue.
        idle_.notify_all();
        return;
      }
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    try {
      task(stop_.get_token());
    } catch (const std::exception& e) {
      vylog::WriteStderr(fmt::format("vylog biz logQueue panic: {}\n", e.what()));
    } catch (...) {
      vylog::WriteStderr("vylog biz logQueue panic: unknown failure\n");
    }
  }
}

}  // namespace pc::biz
