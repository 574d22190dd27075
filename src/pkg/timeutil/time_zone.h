// The process's time zone for formatting times for the host: a fixed zone the host sets (named
// "CST", as the host's formats expect), else the system's local zone. Process-wide; the last
// setting wins.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace pc::timeutil {

struct FixedZone {
  std::string name;
  int32_t offsetSeconds = 0;  // east of UTC
  bool operator==(const FixedZone&) const = default;
};

inline constexpr int32_t kDefaultZoneOffsetSeconds = 8 * 3600;

// The zone of an offset in hours as the host sends it (a 32-bit float): hours x 3600 seconds,
// truncated toward zero and held within 32-bit seconds. No offset, or one that is not a finite
// 32-bit float, gives +8 hours; 0 is UTC.
FixedZone ZoneOfOffsetHours(std::optional<double> offsetHours);
// Makes ZoneOfOffsetHours(offsetHours) the process zone.
void SetupTimeZone(std::optional<double> offsetHours);
// The zone set last; before any, the system's local zone at this moment.
FixedZone ProcessTimeZone();
// The same at the instant `unixSeconds`: a set zone is fixed, the system's local zone has the
// offset its rules give at that instant (summer time).
FixedZone ProcessTimeZoneAt(int64_t unixSeconds);

}  // namespace pc::timeutil
