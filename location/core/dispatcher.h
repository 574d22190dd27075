// The library's own "main thread": one private thread running a GLib main context, with a serial
// task queue and timers. Everything that touches a location provider runs here, and the context
// is the thread's default, so GLib's asynchronous calls made here complete here too. The host
// needs no event loop of its own for requests to progress.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "location/core/clock.h"

typedef struct _GMainContext GMainContext;
typedef struct _GSource GSource;

namespace vyloc {

class Dispatcher {
 public:
  using Task = std::function<void()>;

  explicit Dispatcher(std::shared_ptr<const Clock> clock);
  // Stops the thread (its stop hook runs there after the last task) and drops whatever is still
  // queued or scheduled without running it.
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Starts the thread (once). `onStart` runs on it before any queued task or timer, so work queued
  // meanwhile waits for it; it may iterate the context itself. `onStop` runs on it at the end.
  void start(Task onStart = {}, Task onStop = {});

  // Queues a task; tasks run one at a time in the order they were queued. Any thread.
  void post(Task task);
  // Runs a task once `delay` has passed on the dispatcher's clock (at once for delay <= 0).
  // Timers falling due together run in the order they were scheduled. Any thread.
  void postAfter(Duration delay, Task task);
  // Makes the thread look at its timers again: for clocks that move without it knowing.
  void wake();

  bool onThread() const;
  const Clock& clock() const { return *clock_; }

  // Neither a queued task nor a due timer is waiting. Meant for tests settling the thread.
  bool idle() const;
  // Timers not yet run.
  size_t pendingTimers() const;

 private:
  friend struct DispatcherSourceAccess;
  void run(Task onStart, Task onStop);
  // Whether work is ready; else how long the thread may sleep (-1: until woken).
  bool ready(int* sleepMs) const;
  void runReady();

  std::shared_ptr<const Clock> clock_;
  GMainContext* context_;
  GSource* source_ = nullptr;
  std::thread thread_;
  std::atomic<std::thread::id> threadId_{};
  std::atomic<bool> stopping_{false};

  mutable std::mutex mu_;
  std::deque<Task> tasks_;
  std::multimap<TimePoint, Task> timers_;
};

}  // namespace vyloc
