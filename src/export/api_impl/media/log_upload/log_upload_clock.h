// The clock and the calendar of the diagnostics upload. Hourly log names are in the log package's
// fixed zone (UTC+08:00, the zone the files rotate in); the archive's and the snapshots' time
// stamps, the host-log month and the three-day limit are in the process time zone.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "pkg/timer/clock.h"

namespace pc::api_impl::log_upload_service {

using WallTime = std::chrono::system_clock::time_point;

// The wall clock of the upload (tests install a fake one; null restores the default clock).
void setLogUploadClock(std::shared_ptr<timer::Clock> clock);
WallTime logUploadNow();

struct CivilTime {
  int year = 0;
  unsigned month = 0;  // 1..12
  unsigned day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int64_t nanos = 0;      // within the second
  int32_t offsetSeconds = 0;  // east of UTC
};
// The calendar fields of `t` in a fixed offset / in the process time zone.
CivilTime civilAtOffset(WallTime t, int32_t offsetSeconds);
CivilTime localCivil(WallTime t);

// The same local clock time `days` calendar days earlier.
WallTime localDaysEarlier(WallTime t, int days);

// "20261215T093005" / "20261215093005" of the local time.
std::string localArchiveStamp(WallTime t);
std::string localSnapshotStamp(WallTime t);
// RFC 3339 with up to nine fraction digits, trailing zeros dropped, and the local offset ("Z" for 0).
std::string localRFC3339Nano(WallTime t);

int64_t unixMilli(WallTime t);
WallTime fromUnixMilli(int64_t ms);

}  // namespace pc::api_impl::log_upload_service
