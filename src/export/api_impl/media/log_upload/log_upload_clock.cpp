/*
 * Supplies the upload's current time and turns instants into calendar fields and text.
 * logUploadNow asks the installed clock or, without one, the default. The three text stamps go
 * through localCivil, which looks up the process zone's offset at the given instant and lets
 * civilAtOffset split the shifted time.
 */
#include "export/api_impl/media/log_upload/log_upload_clock.h"

#include <mutex>

#include <fmt/format.h>

#include "pkg/timeutil/time_zone.h"

namespace pc::api_impl::log_upload_service {
namespace {

std::mutex& logUploadClockMu() {
  static std::mutex mu;
  return mu;
}
std::shared_ptr<timer::Clock>& logUploadClockSlot() {
  static std::shared_ptr<timer::Clock> clock;
  return clock;
}

int32_t processOffsetAt(WallTime t) {
  // The offset is looked up for this instant because it can change over the year. floor, unlike a
  // cast, also rounds times before 1970 down.
  const auto secs = std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
  return timeutil::ProcessTimeZoneAt(secs).offsetSeconds;
}

}  // namespace

void setLogUploadClock(std::shared_ptr<timer::Clock> clock) {
  std::lock_guard lock(logUploadClockMu());
  logUploadClockSlot() = std::move(clock);
}

WallTime logUploadNow() {
  std::shared_ptr<timer::Clock> clock;
  {
    std::lock_guard lock(logUploadClockMu());
    // The copied pointer keeps the clock alive through WallNow, even if another one is installed
    // meanwhile.
    clock = logUploadClockSlot();
  }
  if (!clock) clock = timer::DefaultClock();
  return clock->WallNow();
}

CivilTime civilAtOffset(WallTime t, int32_t offsetSeconds) {
  using namespace std::chrono;
  // Shifts the instant and then splits it as if it were UTC: 20:30 UTC with an offset of 28800
  // becomes 04:30 of the next day.
  const auto shifted = time_point_cast<nanoseconds>(t) + seconds(offsetSeconds);
  const auto day = floor<days>(shifted);
  const year_month_day ymd{day};
  const hh_mm_ss hms{floor<nanoseconds>(shifted - day)};
  CivilTime c;
  c.year = static_cast<int>(ymd.year());
  c.month = static_cast<unsigned>(ymd.month());
  c.day = static_cast<unsigned>(ymd.day());
  c.hour = static_cast<int>(hms.hours().count());
  c.minute = static_cast<int>(hms.minutes().count());
  c.second = static_cast<int>(hms.seconds().count());
  c.nanos = hms.subseconds().count();
  c.offsetSeconds = offsetSeconds;
  return c;
}

CivilTime localCivil(WallTime t) { return civilAtOffset(t, processOffsetAt(t)); }

WallTime localDaysEarlier(WallTime t, int dayCount) {
  using namespace std::chrono;
  const int32_t offset = processOffsetAt(t);
  // The local wall reading moved back by whole days, then read back in the offset that holds then
  // (a summer-time change in between keeps the clock time, not the elapsed hours).
  const auto localWall = time_point_cast<nanoseconds>(t) + seconds(offset) - std::chrono::days(dayCount);
  // The guess only serves to find the offset of the earlier day. For 09:30 at +02:00, with +01:00
  // three days before, it is 07:30 UTC; the offset there gives 08:30 UTC, which again reads 09:30,
  // 71 hours back.
  const auto guess = localWall - seconds(offset);
  return WallTime(duration_cast<WallTime::duration>((localWall - seconds(processOffsetAt(guess))).time_since_epoch()));
}

std::string localArchiveStamp(WallTime t) {
  const CivilTime c = localCivil(t);
  return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}", c.year, c.month, c.day, c.hour, c.minute, c.second);
}

std::string localSnapshotStamp(WallTime t) {
  const CivilTime c = localCivil(t);
  return fmt::format("{:04}{:02}{:02}{:02}{:02}{:02}", c.year, c.month, c.day, c.hour, c.minute, c.second);
}

std::string localRFC3339Nano(WallTime t) {
  const CivilTime c = localCivil(t);
  std::string out =
      fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", c.year, c.month, c.day, c.hour, c.minute, c.second);
  // 120000000 nanoseconds become ".12". The check for zero also guarantees a digit at which the
  // trimming stops.
  if (c.nanos > 0) {
    std::string frac = fmt::format("{:09}", c.nanos);
    while (frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  if (c.offsetSeconds == 0) return out + "Z";
  // The sign is printed separately so that the divisions work on a positive number: -12600 gives
  // "-03:30".
  const int32_t abs = c.offsetSeconds < 0 ? -c.offsetSeconds : c.offsetSeconds;
  return out + fmt::format("{}{:02}:{:02}", c.offsetSeconds < 0 ? '-' : '+', abs / 3600, (abs % 3600) / 60);
}

int64_t unixMilli(WallTime t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

WallTime fromUnixMilli(int64_t ms) { return WallTime(std::chrono::milliseconds(ms)); }

}  // namespace pc::api_impl::log_upload_service
