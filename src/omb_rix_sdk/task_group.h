// The tasks one sign-in of a user context starts itself (loops, watcher, background reports): each
// on a thread named "<tag>-<role>", each guarded so a failure is logged with its stack instead of
// ending the process, and all of them joined by the sign-out.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "pkg/common/join_count.h"

namespace pc::omb_rix_sdk {

class TaskGroup {
 public:
  explicit TaskGroup(std::string tag) : tag_(std::move(tag)) {}
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Starts `body` on a thread of its own; a failure escaping it is logged as "<panicName>" with
  // the stack. False (nothing started) once the group is closed.
  bool Go(std::string_view role, std::string_view panicName, std::function<void()> body);
  // No task starts after this.
  void Close();
  // Waits until every started task has ended or `limit` has passed; true when all ended. The
  // calling thread's own task (a sign-out run on one of them) is never waited for.
  bool WaitAll(std::chrono::milliseconds limit);
  // Joins the tasks that have ended and detaches the others (they own what they use).
  void Release();

  const std::string& tag() const { return tag_; }
  // The tasks started and joined so far (diagnostics and tests).
  common::JoinCount Joins() const;

 private:
  // Shared with the threads, which may outlive the group when detached.
  struct State {
    std::mutex mu;
    std::condition_variable ended;
  };
  struct Task {
    std::thread thread;
    std::shared_ptr<bool> done;  // guarded by State::mu
  };

  const std::string tag_;
  const std::shared_ptr<State> s_ = std::make_shared<State>();
  bool closed_ = false;         // guarded by State::mu
  std::vector<Task> tasks_;     // guarded by State::mu
  common::JoinCount joins_;     // guarded by State::mu
};

}  // namespace pc::omb_rix_sdk
