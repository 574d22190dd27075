/*
 * Puts the numbered messages of two lanes back into sequence: Route writes the expected number,
 * holds a later one in a map sorted by number, and Flush writes the held run that follows. While a
 * lane holds entries its gap timer runs; the callback only marks the lane and calls wake, and
 * HandleTimeouts later takes the mark and lets OnTimeout skip the gap. Lane states are touched
 * without a lock, so one task must make these calls; marks and generations are shared with the
 * callback under the mutex in Timers.
 */
#include "internal/interaction/ordered_lanes.h"

#include "vylog/vylog.h"

namespace pc::interaction {

OrderedLanes::OrderedLanes(std::shared_ptr<timer::Clock> clock, std::function<void()> wake)
    : clock_(std::move(clock)), timers_(std::make_shared<Timers>()) {
  timers_->wake = std::move(wake);
  lanes_[0].lane = 1;
  lanes_[1].lane = 2;
}

OrderedLanes::~OrderedLanes() {
  for (auto& l : lanes_) StopTimer(l);
}

void OrderedLanes::Route(Message m, const Write& write) {
  const ccontext::SendOrderInfoPtr order = m.Order;
  const int lane = order ? static_cast<int>(order->Lane) : 0;
  if (!order || !order->Ordered || (lane != 1 && lane != 2)) {
    write(std::move(m));
    return;
  }
  LaneState& l = StateOf(lane);
  const int64_t seq = order->Seq;
  if (seq == l.expected) {
    // Stopped first so that Flush, if a further gap remains, starts a full new wait for it.
    StopTimer(l);
    write(std::move(m));
    ++l.expected;
    Flush(l, write);
    return;
  }
  if (seq < l.expected) {
    // The lane gave up waiting for it: late, but still sent.
    write(std::move(m));
    return;
  }
  auto [it, inserted] = l.pending.try_emplace(seq);
  if (!inserted) {
    // The same number twice: the later entry takes the place. The earlier caller is released
    // ("response channel closed") instead of waiting for an answer that never comes.
    vylog::Warn(nullptr, "send order seq held twice, earlier entry replaced", nullptr,
                {"lane", lane, "seq", seq, "operationID", it->second.Message.OperationID});
    if (it->second.Resp) it->second.Resp->Close();
  }
  vylog::Debug(nullptr, "writePump hold message",
               {"lane", lane, "seq", seq, "expectedSeq", l.expected, "operationID", m.Message.OperationID});
  it->second = std::move(m);
  // StartTimer leaves a running timer alone, so the wait counts from the first held entry and
  // later arrivals do not extend it.
  if (!l.pending.contains(l.expected)) StartTimer(l);
}

bool OrderedLanes::Flush(LaneState& l, const Write& write) {
  bool wrote = false;
  for (auto it = l.pending.find(l.expected); it != l.pending.end(); it = l.pending.find(l.expected)) {
    Message m = std::move(it->second);
    l.pending.erase(it);
    StopTimer(l);
    write(std::move(m));
    ++l.expected;
    wrote = true;
  }
  if (!l.pending.empty()) {
    StartTimer(l);
    return wrote;
  }
  StopTimer(l);
  return true;
}

// One time-out skips the whole gap: with 3 expected and 6 and 7 held, the expected number steps
// through 4 and 5 to 6, Flush writes both entries, and 8 is expected next.
void OrderedLanes::OnTimeout(LaneState& l, const Write& write) {
  StopTimer(l);
  ++l.expected;  // the missing number is given up
  while (!Flush(l, write) && !l.pending.empty()) {
    ++l.expected;
    vylog::Debug(nullptr, "not flushed, add expected seq", {"lane", l.lane, "expectedSeq", l.expected});
  }
}

bool OrderedLanes::TimeoutPending() const {
  std::lock_guard lock(timers_->mu);
  return timers_->fired[0] || timers_->fired[1];
}

void OrderedLanes::HandleTimeouts(const Write& write) {
  // Lane 2 first: when both fired, either order would do.
  for (int lane : {2, 1}) {
    bool fired = false;
    {
      std::lock_guard lock(timers_->mu);
      fired = timers_->fired[lane - 1];
      // Taken under the lock but handled after its release, because OnTimeout calls StopTimer,
      // which locks the same non-recursive mutex.
      timers_->fired[lane - 1] = false;
    }
    LaneState& l = StateOf(lane);
    if (fired && l.timerRunning) OnTimeout(l, write);
  }
}

void OrderedLanes::StartTimer(LaneState& l) {
  if (l.timerRunning) return;
  l.timerRunning = true;
  uint64_t generation = 0;
  {
    std::lock_guard lock(timers_->mu);
    // Starting and stopping both raise the number: a timer started as 1 and stopped, which makes
    // it 2, no longer matches when it fires late and leaves no mark.
    generation = ++timers_->generation[l.lane - 1];
  }
  std::weak_ptr<Timers> weak = timers_;
  const size_t index = static_cast<size_t>(l.lane - 1);
  l.gapTimer = clock_->AfterFunc(kSendGapWait.Get(), [weak, index, generation] {
    auto t = weak.lock();
    if (!t) return;
    {
      std::lock_guard lock(t->mu);
      if (t->generation[index] != generation) return;  // stopped, or started again since
      t->fired[index] = true;
    }
    if (t->wake) t->wake();
  });
}

void OrderedLanes::StopTimer(LaneState& l) {
  if (!l.timerRunning) return;
  l.timerRunning = false;
  if (l.gapTimer) l.gapTimer->Stop();
  // A fire that is already on its way, or already marked, must not be handled later.
  std::lock_guard lock(timers_->mu);
  ++timers_->generation[l.lane - 1];
  timers_->fired[l.lane - 1] = false;
}

// Entries come out lane 1 first, ascending by number within a lane; the expected numbers stay as
// they are.
std::vector<Message> OrderedLanes::TakeHeld() {
  std::vector<Message> out;
  for (auto& l : lanes_) {
    StopTimer(l);
    for (auto& [seq, m] : l.pending) out.push_back(std::move(m));
    l.pending.clear();
  }
  return out;
}

int64_t OrderedLanes::Expected(int lane) const { return lanes_[lane - 1].expected; }

size_t OrderedLanes::Held(int lane) const { return lanes_[lane - 1].pending.size(); }

}  // namespace pc::interaction
