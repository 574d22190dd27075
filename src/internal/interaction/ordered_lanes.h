// Puts ordered message sends back into their order before the write pump writes them. The message
// engine numbers each send within its lane (text, media) as it is submitted, but sends then run
// through the pipeline in parallel and reach the write pump in any order. Each lane writes the
// expected number at once, holds later numbers, and gives a missing number up when it has not come
// within the gap wait, so that a send lost on the way never holds its lane for longer.
//
// Used by the write pump's task only; the gap timers fire on the clock's timer task and only mark
// their lane, which the write pump then handles through HandleTimeouts.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "internal/interaction/send_queue.h"
#include "pkg/timer/clock.h"
#include "pkg/timer/timing_constant.h"

namespace pc::interaction {

// How long a lane waits for a missing number before it gives it up.
inline constinit timer::TimingConstant kSendGapWait{std::chrono::seconds(3)};

class OrderedLanes {
 public:
  using Write = std::function<void(Message)>;

  // `wake` is called on the timer task after a gap timer fired.
  OrderedLanes(std::shared_ptr<timer::Clock> clock, std::function<void()> wake);
  // Stops both gap timers; a timer that fires later finds nothing.
  ~OrderedLanes();
  OrderedLanes(const OrderedLanes&) = delete;
  OrderedLanes& operator=(const OrderedLanes&) = delete;

  // Writes `m` now, or holds it until its turn. Entries without ordering, not ordered, or of
  // another lane are written at once.
  void Route(Message m, const Write& write);
  // Whether a gap timer has fired and its time-out is not handled yet.
  bool TimeoutPending() const;
  // Handles the time-out of every lane whose gap timer fired.
  void HandleTimeouts(const Write& write);

  // Removes every held entry of both lanes (the pump ends; they will never be written).
  std::vector<Message> TakeHeld();

  // The next number a lane (1 or 2) writes, and how many entries it holds.
  int64_t Expected(int lane) const;
  size_t Held(int lane) const;

 private:
  // Timer state shared with the timer callbacks, which may outlive the lanes.
  struct Timers {
    std::mutex mu;
    std::array<uint64_t, 2> generation{};  // a fire counts only for the generation it was started in
    std::array<bool, 2> fired{};
    std::function<void()> wake;
  };
  struct LaneState {
    int lane = 0;
    int64_t expected = 1;
    std::map<int64_t, Message> pending;
    std::shared_ptr<timer::Timer> gapTimer;  // made on first use
    bool timerRunning = false;
  };

  LaneState& StateOf(int lane) { return lanes_[lane - 1]; }
  void StartTimer(LaneState& l);
  void StopTimer(LaneState& l);
  // Writes the run of held entries from the expected number on; whether anything was written
  // (true as well when nothing is left held).
  bool Flush(LaneState& l, const Write& write);
  void OnTimeout(LaneState& l, const Write& write);

  const std::shared_ptr<timer::Clock> clock_;
  const std::shared_ptr<Timers> timers_;
  std::array<LaneState, 2> lanes_;
};

}  // namespace pc::interaction
