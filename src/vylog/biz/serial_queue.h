// An unbounded first-in first-out task queue run by at most one worker thread, which exists only
// while tasks wait. A failing task is reported on stderr and the worker goes on.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>

namespace pc::biz {

class SerialQueue {
 public:
  using Task = std::function<void(std::stop_token)>;

  SerialQueue() = default;
  // Cancels and waits for the worker to leave.
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  // A missing task is ignored; after Cancel tasks are dropped.
  void Dispatch(Task task);
  // Drops the waiting tasks; a running task sees its stop token set.
  void Cancel();
  // Returns once every task dispatched before the call has run (or was dropped).
  void WaitIdle();

 private:
  void Work();

  std::mutex mu_;
  std::condition_variable idle_;
  std::deque<Task> tasks_;
  bool running_ = false;  // whether the single worker runs
  std::stop_source stop_;
};

}  // namespace pc::biz
