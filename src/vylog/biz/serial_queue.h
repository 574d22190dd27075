// An unbounded first-in first-out task queue run by at most one worker, started by the installed
// worker start (the process executor's, in the library). The worker stays a short while after the last task for more, then ends. A failing task is
// reported on stderr and the worker goes on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>

#include "tools/errs/errs.h"

namespace pc::biz {

// Starts `work` on a thread; the error when none could start. The executor logs through this
// library, so it cannot be linked from here: the process installs its start. Until then, and after
// a null one, every worker is a thread of its own.
using WorkerStart = errs::Error (*)(std::function<void()> work);
void SetWorkerStart(WorkerStart start);

class SerialQueue {
 public:
  using Task = std::function<void(std::stop_token)>;

  // How long the worker waits for more tasks after the last one.
  static constexpr std::chrono::milliseconds kLinger{1000};

  SerialQueue() = default;
  // Cancels and waits for the worker to leave.
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  // A missing task is ignored; after Cancel tasks are dropped. False when the task will not run
  // for now: dropped, or queued while no worker could be started (the next dispatch tries again).
  bool Dispatch(Task task);
  // Drops the waiting tasks; a running task sees its stop token set.
  void Cancel();
  // Returns once every task dispatched before the call has run (or was dropped).
  void WaitIdle();

 private:
  void Work();

  std::mutex mu_;
  std::condition_variable idle_;  // no task waiting or running; or the worker left
  std::condition_variable wake_;  // the lingering worker
  std::deque<Task> tasks_;
  bool running_ = false;  // whether the single worker is alive
  bool busy_ = false;     // whether it runs a task
  std::stop_source stop_;
};

}  // namespace pc::biz
