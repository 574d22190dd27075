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

struct Executor::State {
  Options options;
  mutable std::mutex mu;
  std::condition_variable work;           // idle threads wait here for a task
  mutable std::condition_variable changed;  // stats changed (WaitFor, the destructor)
  std::deque<std::function<void()>> handed;  // tasks given to idle threads, never more than `idle`
  Stats stats;
  bool stopping = false;

  void SetOwnName() const { pthread_setname_np(pthread_self(), options.threadName.substr(0, 15).c_str()); }
};

Executor::Executor(Options options) : s_(std::make_shared<State>()) { s_->options = std::move(options); }

Executor::~Executor() {
  std::unique_lock lock(s_->mu);
  s_->stopping = true;
  s_->work.notify_all();
  s_->changed.wait(lock, [&] { return s_->stats.alive == 0; });
}

errs::Error Executor::Go(std::function<void()> task) {
  if (!task) return nullptr;
  {
    std::lock_guard lock(s_->mu);
    if (s_->stopping) return errs::New("executor stopped");
    if (s_->handed.size() < s_->stats.idle) {
      s_->handed.push_back(std::move(task));
      s_->work.notify_one();
      return nullptr;
    }
    ++s_->stats.alive;
    ++s_->stats.started;
  }
  try {
    std::thread(&Executor::Run, s_, std::move(task)).detach();
  } catch (const std::exception& e) {
    std::lock_guard lock(s_->mu);
    --s_->stats.alive;
    --s_->stats.started;
    s_->changed.notify_all();
    return errs::New(e.what());
  }
  return nullptr;
}

void Executor::Run(std::shared_ptr<State> s, std::function<void()> task) {
  s->SetOwnName();
  for (;;) {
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

    std::unique_lock lock(s->mu);
    ++s->stats.idle;
    s->changed.notify_all();
    s->work.wait_for(lock, s->options.keepAlive, [&] { return !s->handed.empty() || s->stopping; });
    --s->stats.idle;
    if (s->handed.empty()) {
      --s->stats.alive;
      s->changed.notify_all();
      return;
    }
    task = std::move(s->handed.front());
    s->handed.pop_front();
    s->changed.notify_all();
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
