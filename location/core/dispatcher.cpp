#include "location/core/dispatcher.h"

#include <glib.h>

#include <algorithm>
#include <climits>
#include <utility>

namespace vyloc {

// The GLib callbacks reach the dispatcher's private members through this.
struct DispatcherSourceAccess {
  static bool ready(const Dispatcher& d, int* sleepMs) { return d.ready(sleepMs); }
  static void runReady(Dispatcher& d) { d.runReady(); }
};

namespace {

struct TaskSource {
  GSource base;
  Dispatcher* owner;
};

gboolean prepareTaskSource(GSource* source, gint* timeout) {
  int sleepMs = -1;
  bool isReady = DispatcherSourceAccess::ready(*reinterpret_cast<TaskSource*>(source)->owner, &sleepMs);
  *timeout = isReady ? 0 : sleepMs;
  return isReady;
}

gboolean checkTaskSource(GSource* source) {
  int ignored = -1;
  return DispatcherSourceAccess::ready(*reinterpret_cast<TaskSource*>(source)->owner, &ignored);
}

gboolean dispatchTaskSource(GSource* source, GSourceFunc, gpointer) {
  DispatcherSourceAccess::runReady(*reinterpret_cast<TaskSource*>(source)->owner);
  return G_SOURCE_CONTINUE;
}

GSourceFuncs taskSourceFuncs = {prepareTaskSource, checkTaskSource, dispatchTaskSource, nullptr, nullptr, nullptr};

// A failing task must not end the thread every later request depends on. The library has no
// log of its own, so the failure ends with the task.
void runGuarded(Dispatcher::Task& task) {
  try {
    task();
  } catch (...) {
  }
}

}  // namespace

Dispatcher::Dispatcher(std::shared_ptr<const Clock> clock)
    : clock_(std::move(clock)), context_(g_main_context_new()) {}

Dispatcher::~Dispatcher() {
  if (thread_.joinable()) {
    stopping_ = true;
    g_main_context_wakeup(context_);
    thread_.join();
  }
  g_main_context_unref(context_);
}

void Dispatcher::start(Task onStart, Task onStop) {
  if (thread_.joinable()) return;
  thread_ = std::thread([this, onStart = std::move(onStart), onStop = std::move(onStop)]() mutable {
    run(std::move(onStart), std::move(onStop));
  });
}

void Dispatcher::run(Task onStart, Task onStop) {
  threadId_ = std::this_thread::get_id();
  g_main_context_push_thread_default(context_);
  if (onStart) runGuarded(onStart);

  source_ = g_source_new(&taskSourceFuncs, sizeof(TaskSource));
  reinterpret_cast<TaskSource*>(source_)->owner = this;
  g_source_attach(source_, context_);
  while (!stopping_) g_main_context_iteration(context_, TRUE);
  g_source_destroy(source_);
  g_source_unref(source_);
  source_ = nullptr;

  if (onStop) runGuarded(onStop);
  // Let the callbacks of work the stop hook cancelled come in, so what they hold is released.
  for (int round = 0; round < 1000 && g_main_context_iteration(context_, FALSE); ++round) {
  }
  g_main_context_pop_thread_default(context_);
}

void Dispatcher::post(Task task) {
  {
    std::lock_guard lock(mu_);
    tasks_.push_back(std::move(task));
  }
  g_main_context_wakeup(context_);
}

void Dispatcher::postAfter(Duration delay, Task task) {
  {
    std::lock_guard lock(mu_);
    timers_.emplace(clock_->now() + std::max(delay, Duration::zero()), std::move(task));
  }
  g_main_context_wakeup(context_);
}

void Dispatcher::wake() { g_main_context_wakeup(context_); }

bool Dispatcher::onThread() const { return std::this_thread::get_id() == threadId_.load(); }

bool Dispatcher::ready(int* sleepMs) const {
  std::lock_guard lock(mu_);
  if (!tasks_.empty()) return true;
  *sleepMs = -1;
  if (timers_.empty()) return false;
  TimePoint first = timers_.begin()->first;
  if (first <= clock_->now()) return true;
  if (auto sleep = clock_->sleepBefore(first)) {
    *sleepMs = static_cast<int>(std::min<std::chrono::milliseconds::rep>(sleep->count(), INT_MAX));
  }
  return false;
}

void Dispatcher::runReady() {
  // Due timers first, in deadline order; then the tasks queued so far. Work queued by these runs
  // waits for the next round.
  for (;;) {
    Task task;
    {
      std::lock_guard lock(mu_);
      if (timers_.empty() || timers_.begin()->first > clock_->now()) break;
      task = std::move(timers_.begin()->second);
      timers_.erase(timers_.begin());
    }
    runGuarded(task);
  }
  std::deque<Task> batch;
  {
    std::lock_guard lock(mu_);
    batch.swap(tasks_);
  }
  for (auto& task : batch) runGuarded(task);
}

bool Dispatcher::idle() const {
  std::lock_guard lock(mu_);
  return tasks_.empty() && (timers_.empty() || timers_.begin()->first > clock_->now());
}

size_t Dispatcher::pendingTimers() const {
  std::lock_guard lock(mu_);
  return timers_.size();
}

}  // namespace vyloc
