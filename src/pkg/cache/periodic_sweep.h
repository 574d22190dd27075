// A job run every interval of a clock on a thread of its own, named "<tag>-<role>". The clock only
// wakes the thread, so the job may take its time and call out without holding up the clock's other
// timers; Stop waits for a job in progress, so nothing the job uses is released under it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "pkg/timer/clock.h"

namespace pc::cache {

class PeriodicSweep {
 public:
  // Starts the thread; the first run comes one interval after the start, each later one an
  // interval after the previous run ended.
  PeriodicSweep(std::shared_ptr<timer::Clock> clock, timer::Duration interval, std::string_view tag,
                std::string_view role, std::function<void()> job);
  // Stops.
  ~PeriodicSweep();
  PeriodicSweep(const PeriodicSweep&) = delete;
  PeriodicSweep& operator=(const PeriodicSweep&) = delete;

  // No run starts after this returns, and a run in progress has ended (when called from the job
  // itself, the thread ends as soon as the job returns). Safe to call more than once.
  void Stop();

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace pc::cache
