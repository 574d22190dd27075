// The server-adjusted clock: one offset between the local and the server clock for the whole
// process, learnt from the clock headers of long-connection handshakes, so that message times,
// order times and read marks follow the server's notion of now.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string_view>

#include "pkg/timer/clock.h"

namespace pc::timeutil {

// One reading of a clock that carries both the monotonic and the calendar time.
struct ClockReading {
  timer::TimePoint mono{};
  timer::WallTime wall{};
};
ClockReading ReadClock(const timer::Clock& clock);
int64_t UnixMilli(timer::WallTime t);

// The last accepted clock sample; all values in Unix milliseconds or milliseconds.
struct MixTime {
  int64_t ServRecvMs = 0;
  int64_t ServSendMs = 0;
  int64_t ClientRecvMs = 0;
  int64_t ClientSendMs = 0;
  int64_t OffsetTs = 0;  // server clock minus local clock
  bool operator==(const MixTime&) const = default;
};

// A store of one clock sample. The process has one (below); tests make their own.
class ServerClock {
 public:
  // Decides on a handshake sample: `send` and `recv` are the local readings around the handshake,
  // the texts are the server's "sRecvMs" and "sSendMs" and the echoed "cSendMs" headers. True when
  // the sample was stored. A rejected sample leaves the stored one in force.
  bool ApplyHandshakeClock(const ClockReading& send, const ClockReading& recv, std::string_view sRecvMs,
                           std::string_view sSendMs, std::string_view echoedCSendMs);
  // Current Unix milliseconds of `clock`'s wall reading plus the stored offset (0 without a sample).
  int64_t AdjustedNowUnixMilli(const timer::Clock& clock) const;
  std::optional<MixTime> Sample() const;

 private:
  mutable std::shared_mutex mu_;
  std::optional<MixTime> sample_;
};

// The process-wide sample; it lives as long as the process and is never cleared.
ServerClock& ProcessServerClock();

// ApplyHandshakeClock of the process-wide sample.
bool ApplyHandshakeClock(const ClockReading& send, const ClockReading& recv, std::string_view sRecvMs,
                         std::string_view sSendMs, std::string_view echoedCSendMs);
// Now by the default clock, corrected by the process-wide sample.
int64_t GetAdjustedNowUnixMilli();

}  // namespace pc::timeutil
