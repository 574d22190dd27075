/*
 * Turns loosely typed JSON values into a flag or a Unix millisecond time, giving false, none or 0
 * for values it can't read. A time takes one of two paths: a number is scaled by its size, while a
 * text is checked position by position and then converted through a day count. The helpers keep no
 * state, but the calendar ones rely on the month having been checked first.
 */
#include "export/api_impl/account/security/device_readings.h"

#include <cmath>
#include <limits>
#include <string>

namespace pc::api_impl::account_security {
namespace {

constexpr int64_t kMillisecondsFrom = 1000000000000;  // above: already milliseconds

// Reads exactly `width` digits at `pos`.
std::optional<int> digitsAt(std::string_view s, size_t pos, size_t width) {
  if (pos + width > s.size()) return std::nullopt;
  int v = 0;
  for (size_t i = pos; i < pos + width; ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

bool leapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int y, int m) {
  // `m` indexes the table unchecked, so callers must have confirmed that it lies in 1 to 12.
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leapYear(y) ? 29 : kDays[m - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t daysFromCivil(int64_t y, int m, int d) {
  // Years run from March here, which puts the leap day last. For 1970-01-01, y becomes 1969, era
  // 4, yoe 369, doy 306 and doe 135080; 584388 + 135080 - 719468 gives day 0.
  y -= m <= 2;
  // Integer division cuts toward zero, so negative years are shifted first to round down: January
  // of year 0 gives y = -1 and era -1, not 0.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Seconds (or milliseconds above 10^12) to milliseconds; none outside the signed 64-bit range.
std::optional<int64_t> integerToMs(int64_t v) {
  // Exactly 10^12 still counts as seconds, and so does every negative number. 1700000000 becomes
  // 1700000000000, while 1700000000000 is returned unchanged.
  if (v > kMillisecondsFrom || v == 0) return v;
  int64_t ms = 0;
  if (__builtin_mul_overflow(v, int64_t{1000}, &ms)) return std::nullopt;
  return ms;
}

std::optional<int64_t> floatToMs(double v) {
  if (!std::isfinite(v)) return std::nullopt;
  const double ms = v > static_cast<double>(kMillisecondsFrom) || v == 0 ? v : v * 1000.0;
  // 2^63 is exactly representable; anything at or beyond it (or below -2^63) has no int64 form.
  constexpr double kLimit = 9223372036854775808.0;
  // Casting a double outside the int64 range is undefined behaviour, so this test must come before
  // the cast. The cast then drops any part of a millisecond.
  if (!(ms < kLimit && ms >= -kLimit)) return std::nullopt;
  return static_cast<int64_t>(ms);
}

}  // namespace

bool boolFromAny(const nlohmann::json& value) {
  if (value.is_boolean()) return value.get<bool>();
  // This test also accepts unsigned numbers; one above the signed range turns negative in the
  // conversion but still isn't zero, so it reads as true.
  if (value.is_number_integer()) return value.get<int64_t>() != 0;
  if (value.is_number_float()) return value.get<double>() != 0.0;
  if (value.is_string()) {
    const auto& s = value.get_ref<const std::string&>();
    return s == "1" || s == "true";
  }
  return false;
}

std::optional<int64_t> parseRfc3339Ms(std::string_view s) {
  auto year = digitsAt(s, 0, 4), month = digitsAt(s, 5, 2), day = digitsAt(s, 8, 2);
  auto hour = digitsAt(s, 11, 2), minute = digitsAt(s, 14, 2), second = digitsAt(s, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  // Reading the seconds at 17 and 18 has already proved that the text has at least 19 characters,
  // so these indexes are in range.
  if (s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':') return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 || *day > daysInMonth(*year, *month)) return std::nullopt;
  if (*hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  size_t pos = 19;
  int64_t millis = 0;
  if (pos < s.size() && s[pos] == '.') {
    size_t digits = 0;
    for (++pos; pos < s.size() && s[pos] >= '0' && s[pos] <= '9'; ++pos, ++digits) {
      // Only the first three digits count, and shorter fractions are padded below: ".5" gives 500
      // and ".123456" gives 123.
      if (digits < 3) millis = millis * 10 + (s[pos] - '0');
    }
    if (digits == 0) return std::nullopt;
    for (size_t i = digits; i < 3; ++i) millis *= 10;
  }
  int64_t offsetSeconds = 0;
  if (pos < s.size() && s[pos] == 'Z') {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    auto oh = digitsAt(s, pos + 1, 2), om = digitsAt(s, pos + 4, 2);
    if (!oh || !om || s[pos + 3] != ':' || *oh > 23 || *om > 59) return std::nullopt;
    // The offset is later subtracted to reach UTC: "+08:00" gives 28800 seconds, so 08:00 local
    // time becomes 00:00.
    offsetSeconds = (s[pos] == '-' ? -1 : 1) * (*oh * 3600 + *om * 60);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  const int64_t seconds = daysFromCivil(*year, *month, *day) * 86400 + *hour * 3600 + *minute * 60 + *second -
                          offsetSeconds;
  return seconds * 1000 + millis;
}

int64_t parseDeviceTimeMs(const nlohmann::json& object, std::initializer_list<std::string_view> names) {
  if (!object.is_object()) return 0;
  for (std::string_view name : names) {
    auto it = object.find(name);
    if (it == object.end() || it->is_null()) continue;
    // A number ends the search even when it can't be converted and yields 0; only a missing, null
    // or unreadable non-numeric value lets the next name be tried.
    if (it->is_number_float()) return floatToMs(it->get<double>()).value_or(0);
    // Must precede the integer test below, which is also true for unsigned numbers and would wrap
    // those above the int64 maximum.
    if (it->is_number_unsigned()) {
      const uint64_t u = it->get<uint64_t>();
      if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return 0;  // beyond any time
      return integerToMs(static_cast<int64_t>(u)).value_or(0);
    }
    if (it->is_number_integer()) return integerToMs(it->get<int64_t>()).value_or(0);
    if (it->is_string()) {
      if (auto ms = parseRfc3339Ms(it->get_ref<const std::string&>())) return *ms;
    }
  }
  return 0;
}

}  // namespace pc::api_impl::account_security
