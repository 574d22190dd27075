/*
 * Collects what happened on connections in four vectors guarded by one mutex, and lets other
 * threads block until the vectors hold what they need. An Add call appends under the lock and then
 * wakes the waiters; snapshot readers return copies, so callers can walk them while recording goes
 * on. The waits share Wait, which tests a condition over the same vectors at each wake-up until it
 * holds or the limit passes.
 */
#include "tools/devnode/wss_log.h"

#include <algorithm>

namespace pc::devnode {

const char* WssEventName(WssEvent e) {
  switch (e) {
    case WssEvent::Accepted:
      return "accepted";
    case WssEvent::Attempt:
      return "attempt";
    case WssEvent::Upgraded:
      return "upgraded";
    case WssEvent::Refused:
      return "refused";
    case WssEvent::Reset:
      return "reset";
    case WssEvent::FrameIn:
      return "frameIn";
    case WssEvent::FrameOut:
      return "frameOut";
    case WssEvent::PingIn:
      return "pingIn";
    case WssEvent::PongOut:
      return "pongOut";
    case WssEvent::PingOut:
      return "pingOut";
    case WssEvent::PongIn:
      return "pongIn";
    case WssEvent::CloseIn:
      return "closeIn";
    case WssEvent::CloseOut:
      return "closeOut";
    case WssEvent::Dropped:
      return "dropped";
    case WssEvent::Closed:
      return "closed";
  }
  // Reached only for a value outside the enumerators, for instance one made by a cast.
  return "?";
}

void WssLog::AddHandshake(HandshakeRecord rec) {
  {
    std::lock_guard lk(mu_);
    handshakes_.push_back(std::move(rec));
  }
  // Notified after the lock is released, so a woken thread need not block on mu_ at once. All
  // waiters are woken because each may be waiting for a different condition.
  cv_.notify_all();
}

void WssLog::AddFrame(FrameRecord rec) {
  {
    std::lock_guard lk(mu_);
    frames_.push_back(std::move(rec));
  }
  cv_.notify_all();
}

void WssLog::AddEvent(TimingEntry e) {
  {
    std::lock_guard lk(mu_);
    timing_.push_back(std::move(e));
  }
  cv_.notify_all();
}

void WssLog::AddEnd(uint64_t conn, ConnEnd end) {
  {
    std::lock_guard lk(mu_);
    ends_.emplace_back(conn, std::move(end));
  }
  cv_.notify_all();
}

std::vector<HandshakeRecord> WssLog::Handshakes() const {
  std::lock_guard lk(mu_);
  return handshakes_;
}

std::vector<FrameRecord> WssLog::Frames() const {
  std::lock_guard lk(mu_);
  return frames_;
}

std::vector<TimingEntry> WssLog::Timing() const {
  std::lock_guard lk(mu_);
  return timing_;
}

std::vector<TimingEntry> WssLog::Events(WssEvent e) const {
  std::lock_guard lk(mu_);
  std::vector<TimingEntry> out;
  for (const auto& t : timing_) {
    if (t.event == e) out.push_back(t);
  }
  return out;
}

std::optional<ConnEnd> WssLog::EndOf(uint64_t conn) const {
  std::lock_guard lk(mu_);
  // If a connection was given several ends, the earliest recorded one is returned.
  for (const auto& [c, end] : ends_) {
    if (c == conn) return end;
  }
  return std::nullopt;
}

// Takes no lock itself: WaitForEvents calls it from a condition that already runs with mu_ held,
// and std::mutex cannot be locked twice by one thread.
size_t WssLog::CountEvents(WssEvent e) const {
  return static_cast<size_t>(
      std::count_if(timing_.begin(), timing_.end(), [e](const auto& t) { return t.event == e; }));
}

// The condition runs with mu_ held, so it must read the vectors directly and not call a locking
// method such as Frames(). It is checked before sleeping and once more at the limit, so the result
// is its last value.
bool WssLog::Wait(Limit limit, const std::function<bool()>& ready) const {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, limit, ready);
}

bool WssLog::WaitForHandshakes(size_t n, Limit limit) const {
  return Wait(limit, [&] { return handshakes_.size() >= n; });
}

std::optional<FrameRecord> WssLog::WaitForFrame(int64_t req_id, std::function<bool(const FrameRecord&)> pred,
                                                size_t from, Limit limit) const {
  std::optional<FrameRecord> found;
  Wait(limit, [&] {
    // Each wake-up scans again from `from`. With 3 frames stored and from = 3 nothing matches
    // until a fourth arrives. `pred` runs under the lock, so it must not call back into the log.
    for (size_t i = from; i < frames_.size(); ++i) {
      const auto& f = frames_[i];
      if (f.req && f.req->ReqIdentifier == req_id && (!pred || pred(f))) {
        // Copied while the lock is held, since a later append may reallocate frames_.
        found = f;
        return true;
      }
    }
    return false;
  });
  return found;
}

bool WssLog::WaitForFrames(size_t n, Limit limit) const {
  return Wait(limit, [&] { return frames_.size() >= n; });
}

bool WssLog::WaitForEvents(WssEvent e, size_t n, Limit limit) const {
  return Wait(limit, [&] { return CountEvents(e) >= n; });
}

std::optional<ConnEnd> WssLog::WaitForEnd(uint64_t conn, Limit limit) const {
  std::optional<ConnEnd> found;
  Wait(limit, [&] {
    for (const auto& [c, end] : ends_) {
      if (c == conn) {
        found = end;
        return true;
      }
    }
    return false;
  });
  return found;
}

// Frame indexes and counts start again from 0, so a `from` taken earlier no longer fits. No notify
// is needed, as emptying the vectors cannot fulfil a wait.
void WssLog::Clear() {
  std::lock_guard lk(mu_);
  handshakes_.clear();
  frames_.clear();
  timing_.clear();
  ends_.clear();
}

}  // namespace pc::devnode
