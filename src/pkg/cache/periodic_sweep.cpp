/*
 * Runs a job again and again on one thread, paced by a clock. The thread arms a one-shot timer,
 * waits until the timer marks the run as due, runs the job, then arms again. Stopping sets a flag
 * under the lock the thread waits with, so the thread leaves before another run.
 */
#include "pkg/cache/periodic_sweep.h"

#include <condition_variable>
#include <exception>
#include <mutex>

#include "pkg/common/thread_name.h"
#include "vylog/vylog.h"

namespace pc::cache {

struct PeriodicSweep::State {
  std::shared_ptr<timer::Clock> clock;
  timer::Duration interval{};
  std::function<void()> job;
  std::mutex mu;
  std::condition_variable cv;
  bool due = false;
  bool stopped = false;
  std::shared_ptr<timer::Timer> timer;  // the pending wake-up

  // Arms the next wake-up; false once stopped.
  bool Arm() {
    {
      std::lock_guard lock(mu);
      if (stopped) return false;
    }
    // Holds the state weakly, so a timer left in the clock does not keep it alive.
    auto t = clock->AfterFunc(interval, [weak = std::weak_ptr<State>(self)] {
      auto s = weak.lock();
      if (!s) return;
      {
        std::lock_guard lock(s->mu);
        s->due = true;
      }
      s->cv.notify_all();
    });
    std::lock_guard lock(mu);
    // A stop that came while the timer was being made found none to cancel, so it is cancelled
    // here.
    if (stopped) {
      t->Stop();
      return false;
    }
    timer = std::move(t);
    return true;
  }

  void Run(const std::string& tag, const std::string& role) {
    common::NameCurrentThread(tag, role);
    // With an interval of 60 s and a job of 5 s, runs start at 60 s and 125 s.
    while (Arm()) {
      {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return due || stopped; });
        if (stopped) return;
        due = false;
      }
      // An exception leaving the thread's function would end the process.
      try {
        job();
      } catch (const std::exception& e) {
        vylog::Error(nullptr, "periodic sweep failed", errs::NewWrapped(e.what()), {"role", role});
      } catch (...) {
        vylog::Error(nullptr, "periodic sweep failed", errs::NewWrapped("unknown exception"), {"role", role});
      }
    }
  }

  std::weak_ptr<State> self;
};

PeriodicSweep::PeriodicSweep(std::shared_ptr<timer::Clock> clock, timer::Duration interval, std::string_view tag,
                             std::string_view role, std::function<void()> job)
    : state_(std::make_shared<State>()) {
  state_->clock = clock ? std::move(clock) : timer::DefaultClock();
  state_->interval = interval;
  state_->job = std::move(job);
  // Must be set before the thread starts, since arming takes its weak reference from here.
  state_->self = state_;
  // The thread holds the state, so a thread let go from inside its own job still finds it.
  thread_ = std::thread([s = state_, tag = std::string(tag), role = std::string(role)] { s->Run(tag, role); });
}

PeriodicSweep::~PeriodicSweep() { Stop(); }

void PeriodicSweep::Stop() {
  std::shared_ptr<timer::Timer> pending;
  {
    std::lock_guard lock(state_->mu);
    state_->stopped = true;
    pending = std::move(state_->timer);
  }
  state_->cv.notify_all();
  if (pending) pending->Stop();
  if (!thread_.joinable()) return;
  // A thread cannot join itself. Detached, it finds the flag set once the job returns, and ends.
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

}  // namespace pc::cache
