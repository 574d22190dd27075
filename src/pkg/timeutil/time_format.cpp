/*
 * Turns a millisecond timestamp into a localized display text. CivilOf splits both the timestamp
 * and now into calendar fields under one shared zone offset, and the text builders compare the two
 * sets to choose words such as today or this month. English has its own word order; other
 * languages join year, month and day without spaces. Functions that need the server-adjusted now
 * read it once per call and pass it on, so the zone, the comparison and the fields belong to one
 * instant.
 */
#include "pkg/timeutil/time_format.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "pkg/i18n/i18n.h"
#include "pkg/timeutil/server_clock.h"
#include "pkg/timeutil/time_zone.h"

namespace pc::timeutil {
namespace {

using std::chrono::days;
using std::chrono::seconds;
using std::chrono::sys_days;

// Seconds east of UTC. FormatTimeAt clamps to these bounds, so an offset of 20 hours is treated as
// 14 hours, 50400 seconds.
constexpr int64_t kMinZoneOffset = -12 * 3600;
constexpr int64_t kMaxZoneOffset = 14 * 3600;
constexpr int64_t kJustNowMs = 5 * 60 * 1000;
constexpr int64_t kHourMs = 3600 * 1000;
constexpr int64_t kDayMs = 24 * kHourMs;
constexpr int64_t kMaxActivityDays = 7;

// Local seconds of the first and last second the calendar arithmetic formats (years 1..9999).
const int64_t kFirstLocalSecond =
    std::chrono::duration_cast<seconds>(sys_days(std::chrono::year(1) / 1 / 1).time_since_epoch()).count();
// One second before year 10000 begins, because std::clamp includes its upper bound.
const int64_t kLastLocalSecond =
    std::chrono::duration_cast<seconds>(sys_days(std::chrono::year(10000) / 1 / 1).time_since_epoch()).count() - 1;

// dayNumber lets callers test for the same day and count calendar days across month and year ends
// by plain subtraction.
struct Civil {
  int64_t dayNumber = 0;  // days since 1970-01-01 in the zone
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// Rounds toward negative infinity, where plain division rounds toward zero: FloorDiv(-1, 1000) is
// -1, not 0. Times before 1970 need this to land in the right second and day.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

// The calendar fields of Unix milliseconds in a zone of `offset` seconds, held within years 1..9999.
Civil CivilOf(int64_t unixMs, int64_t offset) {
  // Dividing before adding the offset keeps extreme timestamps from overflowing, and the clamp
  // keeps the year in range for the conversion below.
  const int64_t local = std::clamp(FloorDiv(unixMs, 1000) + offset, kFirstLocalSecond, kLastLocalSecond);
  const int64_t dayNumber = FloorDiv(local, 86400);
  // In 0..86399 even before 1970: local -1 gives day -1 and second 86399, which is 1969-12-31
  // 23:59:59.
  const int64_t secOfDay = local - dayNumber * 86400;
  const std::chrono::year_month_day ymd{sys_days(days(dayNumber))};
  return {dayNumber,
          static_cast<int>(ymd.year()),
          static_cast<int>(static_cast<unsigned>(ymd.month())),
          static_cast<int>(static_cast<unsigned>(ymd.day())),
          static_cast<int>(secOfDay / 3600),
          static_cast<int>(secOfDay / 60 % 60),
          static_cast<int>(secOfDay % 60)};
}

// Month 3 looks up the key "Month_3". Outside English the result is joined directly to the day, so
// the translation has to carry its own suffix.
std::string MonthName(int month) { return i18n::FormatFromLangKey(fmt::format("Month_{}", month)); }

// Year, month and day parts of the other languages' dates ("2026年", "3月", "17日").
std::string YearPart(const Civil& t) { return fmt::format("{}{}", t.year, i18n::T("time_year")); }
std::string DayPart(const Civil& t) { return fmt::format("{}{}", t.day, i18n::T("time_day")); }

std::string FullDate(const Civil& t) {
  if (i18n::LanguageIsEn()) return fmt::format("{} {}, {}", MonthName(t.month), t.day, t.year);
  return YearPart(t) + MonthName(t.month) + DayPart(t);
}

std::string ShortDate(const Civil& t, const Civil& now) {
  if (t.dayNumber == now.dayNumber) return i18n::T("time_today");
  const bool sameYear = t.year == now.year;
  if (i18n::LanguageIsEn()) {
    return sameYear ? fmt::format("{} {}", MonthName(t.month), t.day) : FullDate(t);
  }
  return sameYear ? MonthName(t.month) + DayPart(t) : FullDate(t);
}

std::string MonthText(const Civil& t, const Civil& now) {
  // The year is compared too, or the same month of an earlier year would read as this month.
  if (t.year == now.year && t.month == now.month) return i18n::T("time_this_month");
  if (i18n::LanguageIsEn()) return fmt::format("{} {}", MonthName(t.month), t.year);
  return YearPart(t) + MonthName(t.month);
}

std::string DateWithClock(const Civil& t, const Civil& now, bool withSeconds) {
  const std::string clock = withSeconds ? fmt::format("{:02d}:{:02d}:{:02d}", t.hour, t.minute, t.second)
                                        : fmt::format("{:02d}:{:02d}", t.hour, t.minute);
  if (t.dayNumber == now.dayNumber) return i18n::T("time_today") + " " + clock;
  // Unlike ShortDate, the year stays even when it is the current one.
  if (i18n::LanguageIsEn()) return fmt::format("{} {}, {} {}", MonthName(t.month), t.day, t.year, clock);
  return YearPart(t) + MonthName(t.month) + DayPart(t) + " " + clock;
}

std::string ActivityText(int64_t tsMs, int64_t nowMs, const Civil& t, const Civil& now) {
  // Even one millisecond ahead of now gives the full date, so elapsed is not negative below.
  if (tsMs > nowMs) return FullDate(t);
  int64_t elapsed = 0;
  if (__builtin_sub_overflow(nowMs, tsMs, &elapsed)) return FullDate(t);  // beyond any calendar span
  if (elapsed < kJustNowMs) return i18n::T("time_just_active");
  if (elapsed < kDayMs) {
    // Between five minutes and one hour the division gives 0, so ten minutes reads as 1 hour.
    const int64_t hours = std::max<int64_t>(1, elapsed / kHourMs);
    return i18n::T("time_ago_active", {"n", std::to_string(hours), "unit", i18n::T("time_unit_hour")});
  }
  // From 24 hours on, midnights are counted instead of hours: Monday 23:00 seen on Wednesday 01:00
  // is 26 hours old but 2 days ago. Activity 20 hours old stays in hours even if it was yesterday.
  const int64_t calendarDays = now.dayNumber - t.dayNumber;
  if (calendarDays == 1) return i18n::T("time_yday_active", {"day", i18n::T("time_yesterday")});
  if (calendarDays > kMaxActivityDays) return FullDate(t);
  return i18n::T("time_ago_active", {"n", std::to_string(calendarDays), "unit", i18n::T("time_unit_day")});
}

}  // namespace

std::string FormatTimeAt(int64_t tsMs, int32_t style, int64_t zoneOffsetSeconds, int64_t nowMs) {
  const int64_t offset = std::clamp(zoneOffsetSeconds, kMinZoneOffset, kMaxZoneOffset);
  const Civil t = CivilOf(tsMs, offset);
  const Civil now = CivilOf(nowMs, offset);
  switch (style) {
    case 0:
    case 1:
    case 8:
      return ShortDate(t, now);
    case 2:
    case 7:
      return MonthText(t, now);
    case kStyleClockSeconds:
      return fmt::format("{:02d}:{:02d}:{:02d}", t.hour, t.minute, t.second);
    case kStyleClock:
      return fmt::format("{:02d}:{:02d}", t.hour, t.minute);
    case kStyleDateClockSeconds:
      return DateWithClock(t, now, true);
    case kStyleDateClock:
      return DateWithClock(t, now, false);
    case kStyleClockOrShortDate:
      return t.dayNumber == now.dayNumber ? fmt::format("{:02d}:{:02d}", t.hour, t.minute) : ShortDate(t, now);
    case kStyleActivity:
      return ActivityText(tsMs, nowMs, t, now);
    default:
      return FullDate(t);
  }
}

std::string timeFormat(int64_t tsMs, int32_t style, int64_t zoneOffsetSeconds) {
  return FormatTimeAt(tsMs, style, zoneOffsetSeconds, GetAdjustedNowUnixMilli());
}

std::string TimeFormat(int64_t tsMs, int32_t style) {
  const int64_t nowMs = GetAdjustedNowUnixMilli();
  // The offset is the one in force now, not at tsMs, so all timestamps formatted at one moment
  // share it.
  return FormatTimeAt(tsMs, style, ProcessTimeZoneAt(FloorDiv(nowMs, 1000)).offsetSeconds, nowMs);
}

ZonedTime GetAdjustedNowTime() {
  const int64_t nowMs = GetAdjustedNowUnixMilli();
  FixedZone zone = ProcessTimeZoneAt(FloorDiv(nowMs, 1000));
  const Civil c = CivilOf(nowMs, zone.offsetSeconds);
  ZonedTime z;
  z.unixMilli = nowMs;
  z.zoneName = std::move(zone.name);
  z.offsetSeconds = zone.offsetSeconds;
  z.year = c.year;
  z.month = c.month;
  z.day = c.day;
  z.hour = c.hour;
  z.minute = c.minute;
  z.second = c.second;
  // Flooring keeps this in 0..999 before 1970 as well: -1 gives 999.
  z.millisecond = static_cast<int>(nowMs - FloorDiv(nowMs, 1000) * 1000);
  return z;
}

}  // namespace pc::timeutil
