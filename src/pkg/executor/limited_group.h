// The tasks of one job with a cap on how many run at once, on an executor's cached threads (never
// on threads of their own). Tasks wait in the order given; the thread that waits for the group
// also runs waiting tasks while fewer than the cap run, so the group ends even when the executor
// cannot start a thread.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "pkg/executor/executor.h"

namespace pc::executor {

class LimitedGroup {
 public:
  // A limit of 0 counts as 1.
  explicit LimitedGroup(size_t limit, Executor& executor = Shared());
  // Waits for the group.
  ~LimitedGroup();
  LimitedGroup(const LimitedGroup&) = delete;
  LimitedGroup& operator=(const LimitedGroup&) = delete;

  // Queues the task; it is dropped when the group is stopped. Nothing for an empty function.
  void Go(std::function<void()> task);
  // Tasks not started yet are dropped, and so is every later one; running tasks finish. Safe to
  // call from a task of the group.
  void Stop();
  bool Stopped() const;
  // Until every task given has ended or was dropped. Not from a task of the group.
  void Wait();

 private:
  struct State;
  std::shared_ptr<State> s_;
  Executor& executor_;
};

}  // namespace pc::executor
