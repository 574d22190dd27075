#include "pkg/timeutil/server_clock.h"

#include <charconv>
#include <cstdlib>
#include <limits>
#include <mutex>

#include "vylog/vylog.h"

namespace pc::timeutil {
namespace {

using std::chrono::milliseconds;

// A round trip whose server-side processing does not fit in it (negative delay) or that took
// over a second says nothing reliable about the offset.
constexpr int64_t kMaxDelayMs = 1000;
// How far the wall round trip may differ from the monotonic one before the calendar clock is
// taken to have been set during the handshake.
constexpr int64_t kMaxWallDriftMs = 100;
// Offsets that differ less than this from the stored one are noise; the stored sample stays.
constexpr int64_t kMinOffsetChangeMs = 1000;
constexpr int64_t kOneHourMs = 3600000;

std::optional<int64_t> ParseDecimal(std::string_view text) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

}  // namespace

ClockReading ReadClock(const timer::Clock& clock) { return {clock.Now(), clock.WallNow()}; }

int64_t UnixMilli(timer::WallTime t) {
  return std::chrono::duration_cast<milliseconds>(t.time_since_epoch()).count();
}

bool ServerClock::ApplyHandshakeClock(const ClockReading& send, const ClockReading& recv, std::string_view sRecvMs,
                                      std::string_view sSendMs, std::string_view echoedCSendMs) {
  const auto echo = ParseDecimal(echoedCSendMs);
  const auto sRecv = ParseDecimal(sRecvMs);
  const auto sSend = ParseDecimal(sSendMs);
  if (!echo || !sRecv || !sSend) return false;
  const int64_t cSend = UnixMilli(send.wall);
  // Another request's answer.
  if (*echo != cSend) return false;
  const int64_t cRecv = UnixMilli(recv.wall);
  const int64_t monoRoundTrip = std::chrono::duration_cast<milliseconds>(recv.mono - send.mono).count();

  // The header values come from outside: wide arithmetic keeps any of them from overflowing.
  using Wide = __int128;
  const Wide delay = (Wide{cRecv} - cSend) - (Wide{*sSend} - *sRecv);
  if (delay < 0 || delay > kMaxDelayMs) return false;
  if (std::llabs(cRecv - (cSend + monoRoundTrip)) > kMaxWallDriftMs) return false;
  const Wide wideOffset = (Wide{*sRecv} + *sSend - cSend - cRecv) / 2;
  if (wideOffset > std::numeric_limits<int64_t>::max() || wideOffset < std::numeric_limits<int64_t>::min()) {
    return false;
  }
  const auto offset = static_cast<int64_t>(wideOffset);

  std::unique_lock lock(mu_);
  if (sample_ && std::llabs(offset - sample_->OffsetTs) < kMinOffsetChangeMs) return false;
  if (std::llabs(offset) > kOneHourMs) {
    vylog::Warn(nullptr, "clock offset exceeds one hour", nullptr, {"offsetMs", offset});
  }
  sample_ = MixTime{*sRecv, *sSend, cRecv, cSend, offset};
  return true;
}

int64_t ServerClock::AdjustedNowUnixMilli(const timer::Clock& clock) const {
  const int64_t now = UnixMilli(clock.WallNow());
  std::shared_lock lock(mu_);
  if (!sample_) return now;
  int64_t adjusted = 0;
  if (__builtin_add_overflow(now, sample_->OffsetTs, &adjusted)) {
    return sample_->OffsetTs > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return adjusted;
}

std::optional<MixTime> ServerClock::Sample() const {
  std::shared_lock lock(mu_);
  return sample_;
}

ServerClock& ProcessServerClock() {
  // Never destroyed: tasks may read the adjusted time while the process exits.
  static auto* clock = new ServerClock();
  return *clock;
}

bool ApplyHandshakeClock(const ClockReading& send, const ClockReading& recv, std::string_view sRecvMs,
                         std::string_view sSendMs, std::string_view echoedCSendMs) {
  return ProcessServerClock().ApplyHandshakeClock(send, recv, sRecvMs, sSendMs, echoedCSendMs);
}

int64_t GetAdjustedNowUnixMilli() { return ProcessServerClock().AdjustedNowUnixMilli(*timer::DefaultClock()); }

}  // namespace pc::timeutil
