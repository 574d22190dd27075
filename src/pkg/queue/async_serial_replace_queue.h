// Runs functions one at a time and keeps at most one pending function per task identifier, so a
// burst of reports of one kind collapses to the latest. Its worker runs on the process executor
// and lingers a short while for more work.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "tools/errs/errs.h"

namespace pc::queue {

struct ReplaceTask {
  std::string TaskId;
  // Rank against a pending task of the same TaskId: a lower rank is dropped.
  int64_t Compare = 0;
  std::function<void()> TaskFunc;
};

inline ReplaceTask MakeSimpleReplaceTask(std::string taskId, std::function<void()> fn) {
  return ReplaceTask{std::move(taskId), 0, std::move(fn)};
}

class AsyncSerialReplaceQueue {
 public:
  static std::shared_ptr<AsyncSerialReplaceQueue> Make();

  // Submits `task`; ignored without a function or after Quit. When no worker can be started the
  // queue is left as it was before the call and the error is returned (and logged).
  errs::Error Dispatch(ReplaceTask task);
  // Drops the pending tasks; a running one finishes; final.
  void Quit();
  // Pending tasks, not counting one that is running.
  size_t PendingCount() const;
  // Blocks until no task is pending or running (tests, teardown); the worker may still linger.
  void WaitIdle() const;

 private:
  struct State;
  AsyncSerialReplaceQueue();
  static void Worker(std::shared_ptr<State> s);
  std::shared_ptr<State> s_;
};
using AsyncSerialReplaceQueuePtr = std::shared_ptr<AsyncSerialReplaceQueue>;

inline AsyncSerialReplaceQueuePtr MakeAsyncSerialReplaceQueue() { return AsyncSerialReplaceQueue::Make(); }

}  // namespace pc::queue
