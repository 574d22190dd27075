// Short tasks on cached threads. An idle thread takes the next task; a new thread starts only when
// every thread is busy, because tasks may block on the network for many seconds and must never
// wait for one another (a pool sized to the cores would stall them). A thread left idle for the
// keep-alive time ends. Long-lived loops keep threads of their own.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "tools/errs/errs.h"

namespace pc::executor {

struct Options {
  std::chrono::milliseconds keepAlive{10000};
  // Every thread carries this name, and gets it back after each task (at most 15 bytes are kept).
  std::string threadName = "pc-exec";
};

struct Stats {
  size_t alive = 0;      // threads running a task or waiting for one
  size_t idle = 0;       // threads waiting for a task
  uint64_t started = 0;  // threads ever started
};

class Executor {
 public:
  explicit Executor(Options options = {});
  // Idle threads end at once; running tasks finish first. Must not run on one of its own threads.
  ~Executor();
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  // Runs `task` on an idle thread, else on a new one. The error of a thread that could not start
  // when none was idle (the task is then dropped). A failure escaping the task is logged and the
  // thread goes on. Nothing for an empty function.
  errs::Error Go(std::function<void()> task);

  Stats stats() const;
  // Waits until `done` holds for the stats, at most `limit`; whether it held.
  bool WaitFor(const std::function<bool(const Stats&)>& done, std::chrono::milliseconds limit) const;

 private:
  struct State;
  static void Run(std::shared_ptr<State> s, std::function<void()> first);
  std::shared_ptr<State> s_;
};

// The process-wide executor (never destroyed).
Executor& Shared();
inline errs::Error Go(std::function<void()> task) { return Shared().Go(std::move(task)); }

// Called on an executor thread after each of its tasks, in registration order: for state that a
// task binds to its thread and that must not pass to the next task. Registering twice is harmless.
using TaskEndHook = void (*)();
void AtTaskEnd(TaskEndHook hook);

}  // namespace pc::executor
