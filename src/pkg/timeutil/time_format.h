// The display texts of a timestamp that the host shows next to messages and in lists, relative to
// the server-adjusted now, and the adjusted now in the process time zone.
#pragma once

#include <cstdint>
#include <string>

namespace pc::timeutil {

// Display styles of TimeFormat.
enum TimeStyle : int32_t {
  kStyleShortDate = 0,         // also 1 and 8
  kStyleMonth = 2,             // also 7
  kStyleClockSeconds = 3,
  kStyleClock = 4,
  kStyleDateClockSeconds = 5,
  kStyleDateClock = 6,
  kStyleClockOrShortDate = 9,
  kStyleFullDate = 10,         // also every style not listed
  kStyleActivity = 11,
};

// The text of `tsMs` (Unix milliseconds) in `style`, seen in a fixed zone of `zoneOffsetSeconds`
// east of UTC (held within UTC-12..UTC+14) at `nowMs`. Words come from the current language.
// Timestamps outside years 1..9999 are formatted as the nearest instant inside them.
std::string FormatTimeAt(int64_t tsMs, int32_t style, int64_t zoneOffsetSeconds, int64_t nowMs);
// FormatTimeAt at the server-adjusted now.
std::string timeFormat(int64_t tsMs, int32_t style, int64_t zoneOffsetSeconds);
// timeFormat in the offset that the process time zone has at the adjusted now.
std::string TimeFormat(int64_t tsMs, int32_t style);

// An instant with the zone it is expressed in and its calendar fields there.
struct ZonedTime {
  int64_t unixMilli = 0;
  std::string zoneName;
  int32_t offsetSeconds = 0;  // east of UTC
  int year = 0;
  int month = 0;  // 1..12
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};
// The server-adjusted now in the process time zone.
ZonedTime GetAdjustedNowTime();

}  // namespace pc::timeutil
