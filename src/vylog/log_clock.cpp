/*
 * Supplies the time of log entries and writes it as text. Now reads the system clock unless
 * SetClock has installed another, which an atomic flag announces and a shared mutex guards.
 * AppendLogTime shifts the time by a fixed zone offset, then either builds the default form from a
 * per-thread cached second or fills a tm for strftime; formatLogTime returns the same text as a
 * new string.
 */
#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include <fmt/format.h>

#include "vylog/entry.h"
#include "vylog/formatter.h"

namespace pc::vylog {
namespace {

// The system clock path stays lock-free; only an installed test clock takes the lock.
std::atomic<bool> g_custom{false};
std::shared_mutex g_clock_mu;
// The clock object is never destroyed, so a thread that still logs during static destruction finds
// it valid.
Clock& CustomClock() {
  static Clock* c = new Clock();
  return *c;
}

}  // namespace

TimePoint Now() {
  if (!g_custom.load(std::memory_order_acquire)) return std::chrono::system_clock::now();
  std::shared_lock lock(g_clock_mu);
  // The flag was read before the lock was held, so the clock may have been cleared since; the
  // empty case falls back to the system clock.
  if (auto& c = CustomClock()) return c();
  return std::chrono::system_clock::now();
}

void SetClock(Clock clock) {
  std::unique_lock lock(g_clock_mu);
  // The flag goes up before the clock is in place, but a reader that sees it must wait for this
  // lock and so finds the finished assignment.
  g_custom.store(static_cast<bool>(clock), std::memory_order_release);
  CustomClock() = std::move(clock);
}

void AppendLogTime(std::string& out, TimePoint time, std::string_view layout) {
  using namespace std::chrono;
  const auto local = time_point_cast<nanoseconds>(time) + kLogZoneOffset;
  if (layout.empty()) {
    // Lines come many a second: each thread keeps the text of the last second it wrote (plain
    // bytes, nothing to destroy: threads still log while they end).
    thread_local struct {
      // The smallest value stands for "nothing cached yet", so a thread's first line builds the
      // text.
      sys_seconds second = sys_seconds::min();
      char text[32];
      size_t size = 0;
    } last;
    // floor rounds down even before 1970, which keeps the milliseconds below in 0 to 999.
    const auto second = floor<seconds>(local);
    if (last.second != second) {
      const auto day = floor<days>(second);
      const year_month_day ymd{day};
      const hh_mm_ss hms{second - day};
      const auto end = fmt::format_to_n(last.text, sizeof last.text, "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}",
                                        static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                                        static_cast<unsigned>(ymd.day()), hms.hours().count(), hms.minutes().count(),
                                        hms.seconds().count());
      // format_to_n reports the untruncated length, so it is capped at what the buffer holds.
      last.size = std::min(end.size, sizeof last.text);
      last.second = second;
    }
    out.append(last.text, last.size);
    // ".mmm" without its trailing zeros (none for a whole second), then the zone, in one append.
    const auto millis = static_cast<int>(duration_cast<milliseconds>(local - second).count());
    char tail[10] = {'.', static_cast<char>('0' + millis / 100), static_cast<char>('0' + millis / 10 % 10),
                     static_cast<char>('0' + millis % 10)};
    // 120 ms gives ".120", cut to ".12"; 0 ms loses its digits and then the dot. At most 4 bytes
    // remain, so the 6-byte zone fits the 10-byte tail.
    size_t n = 4;
    while (n > 0 && (tail[n - 1] == '0' || tail[n - 1] == '.')) --n;
    std::memcpy(tail + n, "+08:00", 6);
    out.append(tail, n + 6);
    return;
  }
  const auto day = floor<days>(local);
  const auto secs = floor<seconds>(local - day);
  const year_month_day ymd{day};
  const hh_mm_ss hms{secs};
  std::tm tm{};
  // tm counts years from 1900 and months from 0.
  tm.tm_year = static_cast<int>(ymd.year()) - 1900;
  tm.tm_mon = static_cast<int>(static_cast<unsigned>(ymd.month())) - 1;
  tm.tm_mday = static_cast<int>(static_cast<unsigned>(ymd.day()));
  tm.tm_hour = static_cast<int>(hms.hours().count());
  tm.tm_min = static_cast<int>(hms.minutes().count());
  tm.tm_sec = static_cast<int>(hms.seconds().count());
  tm.tm_wday = static_cast<int>(weekday{day}.c_encoding());
  tm.tm_yday = static_cast<int>((day - sys_days{ymd.year() / January / 1}).count());
  tm.tm_gmtoff = kLogZoneOffset.count();
  tm.tm_zone = kLogZoneName;
  // strftime needs a terminated string, which a string_view does not promise.
  std::string fmt_text(layout);
  char buf[256];
  // A result that does not fit the buffer makes strftime return 0, and then nothing is appended.
  const size_t n = std::strftime(buf, sizeof buf, fmt_text.c_str(), &tm);
  out.append(buf, n);
}

std::string formatLogTime(TimePoint time, std::string_view layout) {
  std::string out;
  AppendLogTime(out, time, layout);
  return out;
}

}  // namespace pc::vylog
