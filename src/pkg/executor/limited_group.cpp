#include "pkg/executor/limited_group.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>

#include "vylog/vylog.h"

namespace pc::executor {

struct LimitedGroup::State {
  size_t limit = 1;
  std::mutex mu;
  std::condition_variable changed;  // a runner ended
  std::deque<std::function<void()>> waiting;
  size_t running = 0;  // runners, each draining `waiting`
  bool stopped = false;

  // Runs waiting tasks until none is left or the group stops; the caller counted itself in
  // `running` and holds `lock`, which is held again on return.
  void Drain(std::unique_lock<std::mutex>& lock) {
    while (!stopped && !waiting.empty()) {
      auto task = std::move(waiting.front());
      waiting.pop_front();
      lock.unlock();
      try {
        task();
      } catch (const std::exception& e) {
        vylog::Error(nullptr, "limited group task panic recovered", errs::New(e.what()));
      } catch (...) {
        vylog::Error(nullptr, "limited group task panic recovered", errs::New("unknown exception"));
      }
      task = nullptr;  // its captures end here, outside the lock
      lock.lock();
    }
    --running;
    changed.notify_all();
  }
};

LimitedGroup::LimitedGroup(size_t limit, Executor& executor) : s_(std::make_shared<State>()), executor_(executor) {
  s_->limit = std::max<size_t>(limit, 1);
}

LimitedGroup::~LimitedGroup() { Wait(); }

void LimitedGroup::Go(std::function<void()> task) {
  if (!task) return;
  {
    std::lock_guard lock(s_->mu);
    if (s_->stopped) return;
    s_->waiting.push_back(std::move(task));
    if (s_->running >= s_->limit) return;
    ++s_->running;
  }
  auto err = executor_.Go([s = s_] {
    std::unique_lock lock(s->mu);
    s->Drain(lock);
  });
  if (err) {
    // The task stays queued: a runner that is running, or Wait, takes it.
    vylog::Warn(nullptr, "limited group runner not started", err);
    std::lock_guard lock(s_->mu);
    --s_->running;
    s_->changed.notify_all();
  }
}

void LimitedGroup::Stop() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(s_->mu);
    s_->stopped = true;
    dropped.swap(s_->waiting);
  }
}

bool LimitedGroup::Stopped() const {
  std::lock_guard lock(s_->mu);
  return s_->stopped;
}

void LimitedGroup::Wait() {
  std::unique_lock lock(s_->mu);
  for (;;) {
    const bool work = !s_->stopped && !s_->waiting.empty();
    if (!work && s_->running == 0) return;
    if (work && s_->running < s_->limit) {
      ++s_->running;
      s_->Drain(lock);
      continue;
    }
    s_->changed.wait(lock);
  }
}

}  // namespace pc::executor
