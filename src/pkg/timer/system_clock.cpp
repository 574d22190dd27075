#include <pthread.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "pkg/timer/clock.h"

namespace pc::timer {
namespace {

// One service task runs every timer of the process in deadline order.
class SystemClockImpl final : public Clock, public std::enable_shared_from_this<SystemClockImpl> {
 public:
  struct Entry;
  using Queue = std::multimap<TimePoint, std::shared_ptr<Entry>>;
  struct Entry {
    std::function<void()> fn;
    bool done = false;  // fired or stopped; guarded by the clock's mutex
  };

  class Handle final : public Timer {
   public:
    Handle(std::weak_ptr<SystemClockImpl> clock, std::shared_ptr<Entry> entry)
        : clock_(std::move(clock)), entry_(std::move(entry)) {}
    bool Stop() override {
      auto clock = clock_.lock();
      if (!clock) return false;
      std::lock_guard lock(clock->mu_);
      if (entry_->done) return false;
      entry_->done = true;
      entry_->fn = nullptr;
      return true;
    }

   private:
    std::weak_ptr<SystemClockImpl> clock_;
    std::shared_ptr<Entry> entry_;
  };

  TimePoint Now() const override { return std::chrono::steady_clock::now(); }

  std::shared_ptr<Timer> AfterFunc(Duration d, std::function<void()> fn) override {
    auto entry = std::make_shared<Entry>();
    entry->fn = std::move(fn);
    {
      std::lock_guard lock(mu_);
      queue_.emplace(Now() + d, entry);
      if (!started_) {
        started_ = true;
        // The clock lives for the whole process, so its task never has to be joined.
        std::thread([self = shared_from_this()] { self->Run(); }).detach();
      }
    }
    cv_.notify_one();
    return std::make_shared<Handle>(weak_from_this(), entry);
  }

 private:
  void Run() {
    // A new thread takes the name of the one that started it (whichever engine task set the first
    // timer); the process-wide timer task is nobody's.
    (void)::pthread_setname_np(::pthread_self(), "pc-timer");
    std::unique_lock lock(mu_);
    for (;;) {
      while (!queue_.empty() && queue_.begin()->second->done) queue_.erase(queue_.begin());
      if (queue_.empty()) {
        cv_.wait(lock);
        continue;
      }
      auto when = queue_.begin()->first;
      if (Now() < when) {
        cv_.wait_until(lock, when);
        continue;
      }
      auto entry = queue_.begin()->second;
      queue_.erase(queue_.begin());
      entry->done = true;
      auto fn = std::move(entry->fn);
      lock.unlock();
      if (fn) {
        try {
          fn();
        } catch (...) {
          // A failing callback must not end the timer task of the whole process.
        }
      }
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  Queue queue_;
  bool started_ = false;
};

std::mutex& DefaultMu() {
  static std::mutex mu;
  return mu;
}
std::shared_ptr<Clock>& DefaultSlot() {
  static auto* slot = new std::shared_ptr<Clock>();  // never destroyed, as the clock it holds
  return *slot;
}

}  // namespace

std::shared_ptr<Clock> SystemClock() {
  // Never destroyed: timers may still be pending while the process exits.
  static auto* clock = new std::shared_ptr<Clock>(std::make_shared<SystemClockImpl>());
  return *clock;
}

std::shared_ptr<Clock> DefaultClock() {
  std::lock_guard lock(DefaultMu());
  auto& slot = DefaultSlot();
  return slot ? slot : SystemClock();
}

ScopedDefaultClock::ScopedDefaultClock(std::shared_ptr<Clock> clock) {
  std::lock_guard lock(DefaultMu());
  previous_ = std::exchange(DefaultSlot(), std::move(clock));
}

ScopedDefaultClock::~ScopedDefaultClock() {
  std::lock_guard lock(DefaultMu());
  DefaultSlot() = std::move(previous_);
}

}  // namespace pc::timer
