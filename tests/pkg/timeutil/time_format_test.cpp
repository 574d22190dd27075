// Display texts of timestamps under a fake adjusted clock and fixed zones, in English and zh-CN,
// and the process zone as SetupTimeZone leaves it.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "pkg/i18n/i18n.h"
#include "pkg/timer/fake_clock.h"
#include "pkg/timeutil/server_clock.h"
#include "pkg/timeutil/time_format.h"
#include "pkg/timeutil/time_zone.h"

namespace pc::timeutil {
namespace {

using namespace std::chrono;

// In seconds, as the formatting functions take their zone offsets.
constexpr int64_t kUtc8 = 8 * 3600;

// Unix milliseconds of a wall time in a zone of `offset` seconds east of UTC.
int64_t LocalMs(int y, unsigned mo, unsigned d, int h, int mi, int s, int64_t offset = kUtc8) {
  // The date is first read as if it were UTC, then the offset is taken off: 15:30 at UTC+8 becomes
  // 07:30 UTC. Both terms are in milliseconds, hence the factor of 1000.
  const auto date = sys_days(year(y) / month(mo) / day(d));
  return duration_cast<milliseconds>(date.time_since_epoch() + hours(h) + minutes(mi) + seconds(s)).count() -
         offset * 1000;
}

// The default clock's wall reading set to `unixMs`; the adjusted clock follows it.
class FakeNow {
 public:
  explicit FakeNow(int64_t unixMs) : clock_(timer::FakeClock::Make()), scope_(clock_) { Set(unixMs); }
  void Set(int64_t unixMs) {
    const int64_t now = UnixMilli(clock_->WallNow());
    // JumpWall takes a distance and not a target, so the current reading is subtracted first.
    clock_->JumpWall(milliseconds(unixMs - now));
  }

 private:
  // Must be declared before scope_, which is built from it. Members are destroyed in reverse
  // order, so the default clock is restored before this reference is released.
  std::shared_ptr<timer::FakeClock> clock_;
  timer::ScopedDefaultClock scope_;
};

struct FormatCase {
  const char* what;
  int32_t style;
  int64_t ts;
  const char* en;
  const char* zh;
};

// Every row is checked twice, through the function that reads the clock and through the one that
// is given now, so the two cannot drift apart. Style 11 changes its unit as the age grows: under 5
// minutes is "just now", under 24 hours counts whole hours with at least 1, and beyond that
// calendar days count up to 7. After that, and for future times, the full date is shown.
TEST(TimeFormatStyles, EnglishAndChineseAgainstOneNow) {
  const int64_t now = LocalMs(2026, 3, 17, 15, 30, 0);  // Tuesday 17 March 2026, 15:30 at UTC+8
  const int64_t today = LocalMs(2026, 3, 17, 9, 5, 7);
  const int64_t thisYear = LocalMs(2026, 1, 5, 23, 59, 1);
  const int64_t lastYear = LocalMs(2025, 12, 31, 8, 0, 9);
  const int64_t monthLastYear = LocalMs(2025, 3, 17, 15, 30, 0);
  const FormatCase cases[] = {
      {"short date, same day", 0, today, "Today", "今天"},
      {"short date, same year", 1, thisYear, "Jan 5", "1月5日"},
      {"short date, other year", 8, lastYear, "Dec 31, 2025", "2025年12月31日"},
      {"month, this month", 2, today, "This month", "本月"},
      {"month, same year", 7, thisYear, "Jan 2026", "2026年1月"},
      {"month, same month of another year", 2, monthLastYear, "Mar 2025", "2025年3月"},
      {"clock with seconds", 3, thisYear, "23:59:01", "23:59:01"},
      {"clock", 4, today, "09:05", "09:05"},
      {"date with seconds, same day", 5, today, "Today 09:05:07", "今天 09:05:07"},
      {"date with seconds, other day", 5, thisYear, "Jan 5, 2026 23:59:01", "2026年1月5日 23:59:01"},
      {"date with clock, same day", 6, today, "Today 09:05", "今天 09:05"},
      {"date with clock, other year", 6, lastYear, "Dec 31, 2025 08:00", "2025年12月31日 08:00"},
      {"clock on the day", 9, today, "09:05", "09:05"},
      {"short date off the day", 9, thisYear, "Jan 5", "1月5日"},
      {"short date off the day, other year", 9, lastYear, "Dec 31, 2025", "2025年12月31日"},
      {"full date", 10, today, "Mar 17, 2026", "2026年3月17日"},
      {"unlisted style", 12, thisYear, "Jan 5, 2026", "2026年1月5日"},
      {"negative style", -1, lastYear, "Dec 31, 2025", "2025年12月31日"},
      {"activity in the future", 11, now + 60000, "Mar 17, 2026", "2026年3月17日"},
      {"activity 3 minutes ago", 11, now - 3 * 60000, "Active just now", "刚刚活跃"},
      {"activity exactly 5 minutes ago", 11, now - 5 * 60000, "1 hours ago active", "1小时前活跃"},
      {"activity 50 minutes ago", 11, now - 50 * 60000, "1 hours ago active", "1小时前活跃"},
      {"activity 23 hours ago", 11, now - 23 * 3600000LL - 59 * 60000, "23 hours ago active", "23小时前活跃"},
      {"activity the day before, over 24 h", 11, LocalMs(2026, 3, 16, 15, 0, 0), "Yesterday active", "昨天活跃"},
      {"activity 3 calendar days", 11, LocalMs(2026, 3, 14, 23, 59, 0), "3 days ago active", "3天前活跃"},
      {"activity 7 calendar days", 11, LocalMs(2026, 3, 10, 0, 0, 0), "7 days ago active", "7天前活跃"},
      {"activity 8 calendar days", 11, LocalMs(2026, 3, 9, 23, 0, 0), "Mar 9, 2026", "2026年3月9日"},
  };
  FakeNow fake(now);
  for (const char* lang : {"en-US", "zh-CN"}) {
    i18n::SetCurrentLanguage(lang);
    for (const auto& c : cases) {
      // The language is a char pointer, so it is wrapped in a string_view to compare the text and
      // not the address.
      const std::string want = std::string_view(lang) == "en-US" ? c.en : c.zh;
      EXPECT_EQ(timeFormat(c.ts, c.style, kUtc8), want) << lang << ": " << c.what;
      EXPECT_EQ(FormatTimeAt(c.ts, c.style, kUtc8, now), want) << lang << ": " << c.what;
    }
  }
  // The language is shared by the whole process, so it is put back for tests that expect English.
  i18n::SetCurrentLanguage("en-US");
}

TEST(TimeFormatStyles, YesterdayByCalendarDayInTheZone) {
  // 00:30 seen at 23:00 the next day is more than 24 hours back and one calendar day.
  i18n::SetCurrentLanguage("en-US");
  // The first timestamp is 46.5 hours earlier, which whole 24-hour periods would also call one
  // day. The UTC-10 check tells the two rules apart: the same gap spans two calendar days there.
  const int64_t seen = LocalMs(2026, 3, 17, 23, 0, 0);
  EXPECT_EQ(FormatTimeAt(LocalMs(2026, 3, 16, 0, 30, 0), 11, kUtc8, seen), "Yesterday active");
  // The same instants seen from UTC-10 fall on other days: 06:30 on the 15th and 05:00 on the 17th.
  EXPECT_EQ(FormatTimeAt(LocalMs(2026, 3, 16, 0, 30, 0), 11, -10 * 3600, seen), "2 days ago active");
  // Same day in one zone, the day before in another.
  const int64_t ts = LocalMs(2026, 3, 17, 0, 30, 0);
  const int64_t at = LocalMs(2026, 3, 17, 9, 0, 0);
  EXPECT_EQ(FormatTimeAt(ts, 9, kUtc8, at), "00:30");
  // In UTC the timestamp is 16:30 on the 16th and now is 01:00 on the 17th, so the short date
  // replaces the clock time.
  EXPECT_EQ(FormatTimeAt(ts, 9, 0, at), "Mar 16");
}

// Offsets past either end give the same text as the end itself: 16 hours shows 00:30 just as 14
// hours does. The half and quarter hour offsets show that zones are not rounded to whole hours.
// The 64-bit extremes must be held before they are scaled to milliseconds, since that product
// would overflow.
TEST(TimeFormatStyles, ZonesAreHeldWithinUtcMinus12AndPlus14) {
  i18n::SetCurrentLanguage("en-US");
  const int64_t ts = LocalMs(2026, 3, 17, 10, 30, 0, 0);  // 10:30 UTC
  struct Case {
    int64_t offset;
    const char* clock;
  } cases[] = {
      {0, "10:30"},          {14 * 3600, "00:30"},  {16 * 3600, "00:30"},  {-12 * 3600, "22:30"},
      {-20 * 3600, "22:30"}, {19800, "16:00"},      {-13500, "06:45"},
      {std::numeric_limits<int64_t>::max(), "00:30"}, {std::numeric_limits<int64_t>::min(), "22:30"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatTimeAt(ts, 4, c.offset, ts), c.clock) << c.offset;
}

TEST(TimeFormatStyles, TimestampsOutsideTheCalendarAreHeldAtItsEnds) {
  i18n::SetCurrentLanguage("en-US");
  const int64_t now = LocalMs(2026, 3, 17, 15, 30, 0);
  // The end is held in local time: at UTC+8 the text still reads 23:59:59 and does not run over
  // into the year 10000.
  EXPECT_EQ(FormatTimeAt(std::numeric_limits<int64_t>::max(), 5, kUtc8, now), "Dec 31, 9999 23:59:59");
  EXPECT_EQ(FormatTimeAt(std::numeric_limits<int64_t>::min(), 5, kUtc8, now), "Jan 1, 1 00:00:00");
  // The instant is 23:59:59.999, so the division into seconds must round down; cutting toward zero
  // would give 00:00:00.
  EXPECT_EQ(FormatTimeAt(-1, 3, 0, now), "23:59:59");  // before 1970 counts down from midnight
  // A now beyond the calendar: the texts stay well-formed.
  EXPECT_EQ(FormatTimeAt(now, 11, kUtc8, std::numeric_limits<int64_t>::max()), "Mar 17, 2026");
  // Subtracting these two values directly would overflow, so the age has to be worked out from
  // held values.
  EXPECT_EQ(FormatTimeAt(std::numeric_limits<int64_t>::min(), 11, kUtc8, std::numeric_limits<int64_t>::max()),
            "Jan 1, 1");
}

TEST(ProcessZone, SetupTimeZoneDrivesTimeFormatAndTheAdjustedNowTime) {
  i18n::SetCurrentLanguage("en-US");
  const int64_t now = LocalMs(2026, 3, 17, 10, 30, 0, 0);  // 10:30:00 UTC
  // The extra 250 ms shows that the adjusted time keeps its milliseconds while the second stays 0.
  FakeNow fake(now + 250);
  struct Case {
    // Hours may be fractional, such as -3.75 for -13500 seconds. An absent value selects UTC+8,
    // which differs from an explicit 0.0.
    std::optional<double> hours;
    int32_t offset;
    const char* clock;
    int hour, minute;
  } cases[] = {
      {std::nullopt, 8 * 3600, "18:30", 18, 30},
      {0.0, 0, "10:30", 10, 30},
      {5.5, 19800, "16:00", 16, 0},
      {-3.75, -13500, "06:45", 6, 45},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    // The zone stays set for the process until the next call, so each case sets its own before
    // reading.
    SetupTimeZone(c.hours);
    EXPECT_EQ(TimeFormat(now, 4), c.clock);
    const ZonedTime z = GetAdjustedNowTime();
    EXPECT_EQ(z.unixMilli, now + 250);
    // The zone name is the same for every offset, so the offset field is the one that tells zones
    // apart.
    EXPECT_EQ(z.zoneName, "CST");
    EXPECT_EQ(z.offsetSeconds, c.offset);
    EXPECT_EQ(z.year, 2026);
    EXPECT_EQ(z.month, 3);
    EXPECT_EQ(z.day, 17);
    EXPECT_EQ(z.hour, c.hour);
    EXPECT_EQ(z.minute, c.minute);
    EXPECT_EQ(z.second, 0);
    EXPECT_EQ(z.millisecond, 250);
  }
  // "Today" is decided in the process zone: 23:00 UTC on the 16th is the 17th at UTC+5:30.
  SetupTimeZone(5.5);
  // At UTC+5:30 the timestamp is 04:30 on the 17th and now is 16:00 the same day.
  EXPECT_EQ(TimeFormat(LocalMs(2026, 3, 16, 23, 0, 0, 0), 0), "Today");
  SetupTimeZone(0.0);
  // The same instant and the same now, but in UTC the timestamp belongs to the day before, so the
  // date is shown.
  EXPECT_EQ(TimeFormat(LocalMs(2026, 3, 16, 23, 0, 0, 0), 0), "Mar 16");
}

}  // namespace
}  // namespace pc::timeutil
