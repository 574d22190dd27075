#include "pkg/executor/executor.h"

#include <pthread.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "vylog/vylog.h"

namespace pc::executor {
namespace {

// Few users register, once each; a fixed table keeps the per-task walk free of locks.
constexpr size_t kMaxHooks = 8;
std::array<std::atomic<TaskEndHook>, kMaxHooks> g_hooks{};
std::atomic<size_t> g_hookCount{0};
std::mutex g_hookMu;

void RunTaskEndHooks() {
  const size_t n = g_hookCount.load(std::memory_order_acquire);
  for (size_t i = 0; i < n; ++i) {
    if (auto hook = g_hooks[i].load(std::memory_order_acquire)) hook();
  }
}

// Kept out of line so that the stack of a failure starts at the thread that caught it.
__attribute__((noinline)) void LogEscapedFailure(std::string_view what) {
  vylog::Error(nullptr, "executor task panic recovered", errs::New(std::string(what)),
               {"stack", errs::StackText(errs::callers())});
}

}  // namespace

void AtTaskEnd(TaskEndHook hook) {
  if (!hook) return;
  std::lock_guard lock(g_hookMu);
  const size_t n = g_hookCount.load(std::memory_order_relaxed);
  for (size_t i = 0; i < n; ++i) {
    if (g_hooks[i].load(std::memory_order_relaxed) == hook) return;
  }
  if (n == kMaxHooks) return;
  g_hooks[n].store(hook, std::memory_order_release);
  g_hookCount.store(n + 1, std::memory_order_release);
}

// Waiting tasks are taken by the first thread to look for one. At most one thread is on its way
// to them at a time (signalled while idle, or just started); the thread that takes a task calls
// the next one when tasks still wait. So a burst wakes threads one after another only while its
// tasks outnumber the threads that free up, and no task waits for a running one to end.
struct Executor::State {
  Options options;
  mutable std::mutex mu;
  std::condition_variable work;             // idle threads wait here for a signal
  mutable std::condition_variable changed;  // stats changed (WaitFor, the destructor)
  std::deque<std::function<void()>> waiting;
  size_t signals = 0;   // idle threads signalled and not yet awake
  size_t starting = 0;  // threads started that have not yet looked for a task
  Stats stats;
  bool stopping = false;

  bool OnItsWayLocked() const { return signals + starting > 0; }
  // Calls one thread toward the waiting tasks: an idle one, else a new one. The error of a thread
  // that could not start.
  errs::Error CallOneLocked(const std::shared_ptr<State>& self);
  void SetOwnName() const { pthread_setname_np(pthread_self(), options.threadName.substr(0, 15).c_str()); }
};

errs::Error Executor::State::CallOneLocked(const std::shared_ptr<State>& self) {
  if (stats.idle > signals) {
    ++signals;
    ++stats.wakes;
    work.notify_one();
    return nullptr;
  }
  ++stats.alive;
  ++stats.started;
  ++starting;
  try {
    std::thread(&Executor::Run, self).detach();
  } catch (const std::exception& e) {
    --stats.alive;
    --stats.started;
    --starting;
    changed.notify_all();
    return errs::New(e.what());
  }
  return nullptr;
}

Executor::Executor(Options options) : s_(std::make_shared<State>()) { s_->options = std::move(options); }

Executor::~Executor() {
  std::unique_lock lock(s_->mu);
  s_->stopping = true;
  s_->work.notify_all();
  s_->changed.wait(lock, [&] { return s_->stats.alive == 0; });
}

errs::Error Executor::Go(std::function<void()> task) {
  if (!task) return nullptr;
  std::lock_guard lock(s_->mu);
  if (s_->stopping) return errs::New("executor stopped");
  s_->waiting.push_back(std::move(task));
  if (s_->OnItsWayLocked()) return nullptr;
  if (auto err = s_->CallOneLocked(s_)) {
    // No thread is on its way, so nothing else waits: the task is dropped with the error.
    s_->waiting.pop_back();
    return err;
  }
  return nullptr;
}

void Executor::Run(std::shared_ptr<State> s) {
  s->SetOwnName();
  std::unique_lock lock(s->mu);
  --s->starting;
  for (;;) {
    if (s->waiting.empty()) {
      ++s->stats.idle;
      s->changed.notify_all();
      const bool signalled = s->work.wait_for(lock, s->options.keepAlive, [&] { return s->signals > 0 || s->stopping; });
      --s->stats.idle;
      if (!signalled || s->stopping) {
        --s->stats.alive;
        s->changed.notify_all();
        return;
      }
      --s->signals;
      if (s->waiting.empty()) continue;  // a thread that freed up took it first
    }
    std::function<void()> task = std::move(s->waiting.front());
    s->waiting.pop_front();
    if (!s->waiting.empty() && !s->OnItsWayLocked()) {
      // A thread that cannot start leaves the rest to the threads that free up.
      (void)s->CallOneLocked(s);
    }
    s->changed.notify_all();
    lock.unlock();
    try {
      task();
    } catch (const std::exception& e) {
      LogEscapedFailure(e.what());
    } catch (...) {
      LogEscapedFailure("unknown exception");
    }
    task = nullptr;  // the task's captures end with the task, not with the wait for the next one
    RunTaskEndHooks();
    s->SetOwnName();
    lock.lock();
  }
}

Stats Executor::stats() const {
  std::lock_guard lock(s_->mu);
  return s_->stats;
}

bool Executor::WaitFor(const std::function<bool(const Stats&)>& done, std::chrono::milliseconds limit) const {
  std::unique_lock lock(s_->mu);
  return s_->changed.wait_for(lock, limit, [&] { return done(s_->stats); });
}

Executor& Shared() {
  static auto* executor = new Executor();
  return *executor;
}

}  // namespace pc::executor
