// Short tasks on cached threads. A thread that frees up takes the next waiting task; otherwise an
// idle thread is woken, and a new thread starts only when none is idle, because tasks may block on
// the network for many seconds and must never wait for one another (a pool sized to the cores
// would stall them). Threads are called one at a time: while one is on its way to the waiting
// tasks no other is woken, and the one that takes a task calls the next when tasks still wait. A
// burst of short tasks thus wakes only as many threads as it keeps busy. A thread left idle for
// the keep-alive time ends. Long-lived loops keep threads of their own.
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
  uint64_t wakes = 0;    // idle threads ever woken for a task
};

class Executor {
 public:
  explicit Executor(Options options = {});
  // Idle threads end at once; running tasks finish first. Must not run on one of its own threads.
  ~Executor();
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  // Runs `task` on the first thread to free up or wake, else on a new one. The error of a thread
  // that could not start when none was idle or on its way (the task is then dropped). A failure
  // escaping the task is logged and the thread goes on. Nothing for an empty function.
  errs::Error Go(std::function<void()> task);

  Stats stats() const;
  // Waits until `done` holds for the stats, at most `limit`; whether it held.
  bool WaitFor(const std::function<bool(const Stats&)>& done, std::chrono::milliseconds limit) const;

 private:
  struct State;
  static void Run(std::shared_ptr<State> s);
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
