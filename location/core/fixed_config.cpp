/*
 * Parses the fixed provider's text by repeated splitting: ';' into entries, '=' into key and
 * value, then '/' and ',' inside the fixes. parseFixedConfig starts from the defaults, hands the
 * entries to apply one by one and stops at the first that fails, so the caller gets a whole
 * configuration or a message, not a half-filled one. The pieces are views into the caller's text,
 * which must stay valid during the call.
 */
#include "location/core/fixed_config.h"

#include <charconv>
#include <cmath>
#include <set>
#include <type_traits>

namespace vyloc {

namespace {

// Delays beyond a day are certainly a mistake in the text.
constexpr int64_t kMaxDelayMs = 24LL * 60 * 60 * 1000;

// Blank input has to return early: substr with a start of npos would throw.
std::string_view trimmed(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n";
  size_t first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

// Yields at least one part and keeps empty ones: "a//b" gives "a", "" and "b", and "" gives one
// empty part. That is why `fixes=` with no value is refused: its single empty fix does not have
// three numbers.
std::vector<std::string_view> split(std::string_view s, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    size_t at = s.find(separator);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

template <typename Number>
std::optional<Number> parseNumber(std::string_view s) {
  s = trimmed(s);
  Number value{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // The number must fill the trimmed text, so "200ms" fails on the leftover "ms". from_chars takes
  // no leading plus sign, so "+5" fails too.
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  if constexpr (std::is_floating_point_v<Number>) {
    // from_chars accepts "inf" and "nan". A NaN would pass the range checks in parseFix, since
    // comparisons with it are false.
    if (!std::isfinite(value)) return std::nullopt;
  }
  return value;
}

std::optional<std::chrono::milliseconds> parseDelay(std::string_view s) {
  auto ms = parseNumber<int64_t>(s);
  // Both ends are allowed: 0 and 86400000 pass, -1 and 86400001 do not.
  if (!ms || *ms < 0 || *ms > kMaxDelayMs) return std::nullopt;
  return std::chrono::milliseconds(*ms);
}

std::optional<Fix> parseFix(std::string_view s) {
  auto parts = split(s, ',');
  if (parts.size() != 3) return std::nullopt;
  auto latitude = parseNumber<double>(parts[0]);
  auto longitude = parseNumber<double>(parts[1]);
  auto accuracy = parseNumber<double>(parts[2]);
  if (!latitude || !longitude || !accuracy) return std::nullopt;
  // The poles and the 180 degree meridian are valid. Accuracy has no range check because a
  // negative one is meaningful.
  if (std::fabs(*latitude) > 90 || std::fabs(*longitude) > 180) return std::nullopt;
  return Fix{*latitude, *longitude, *accuracy};
}

// Applies one entry; false when its value is not understood.
bool apply(FixedConfig& config, std::string_view key, std::string_view value) {
  if (key == "services") {
    if (value != "on" && value != "off") return false;
    config.servicesEnabled = value == "on";
  } else if (key == "status") {
    auto status = parseNumber<int32_t>(value);
    // Relies on the status values running from 0 to 4 without gaps; kStatusUnavailable (-1) cannot
    // be configured.
    if (!status || *status < kNotDetermined || *status > kAuthorizedWhenInUse) return false;
    config.status = *status;
  } else if (key == "auth") {
    if (value == "grant") {
      config.authAnswer = AuthAnswer::kGrant;
    } else if (value == "deny") {
      config.authAnswer = AuthAnswer::kDeny;
    } else if (value == "none") {
      config.authAnswer = AuthAnswer::kNone;
    } else {
      return false;
    }
  } else if (key == "auth_delay_ms") {
    auto delay = parseDelay(value);
    if (!delay) return false;
    config.authDelay = *delay;
  } else if (key == "fixes") {
    for (std::string_view text : split(value, '/')) {
      auto fix = parseFix(text);
      if (!fix) return false;
      // Fixes before a bad one are already stored when apply returns false; the caller then
      // discards the whole configuration.
      config.fixes.push_back(*fix);
    }
  } else if (key == "fix_delay_ms") {
    auto delay = parseDelay(value);
    if (!delay) return false;
    config.fixDelay = *delay;
  } else if (key == "error") {
    auto code = parseNumber<int32_t>(value);
    // Zero is a real code (kLocationUnknown), so `error=0` differs from leaving the key out, which
    // keeps errorCode empty.
    if (!code || *code < 0) return false;
    config.errorCode = *code;
  } else {
    return false;
  }
  return true;
}

}  // namespace

// Fix has no equality operator, so its fields are compared one by one, exactly and without
// tolerance.
bool FixedConfig::operator==(const FixedConfig& o) const {
  if (fixes.size() != o.fixes.size()) return false;
  for (size_t i = 0; i < fixes.size(); ++i) {
    const Fix& a = fixes[i];
    const Fix& b = o.fixes[i];
    if (a.latitude != b.latitude || a.longitude != b.longitude || a.accuracy != b.accuracy) return false;
  }
  return servicesEnabled == o.servicesEnabled && status == o.status && authAnswer == o.authAnswer &&
         authDelay == o.authDelay && fixDelay == o.fixDelay && errorCode == o.errorCode;
}

std::expected<FixedConfig, std::string> parseFixedConfig(std::string_view text) {
  FixedConfig config;
  std::set<std::string_view> seen;
  for (std::string_view entry : split(text, ';')) {
    entry = trimmed(entry);
    // Lets a trailing ';' pass and makes an empty text mean the defaults.
    if (entry.empty()) continue;
    size_t eq = entry.find('=');
    if (eq == std::string_view::npos) return std::unexpected("entry without '=': " + std::string(entry));
    std::string_view key = trimmed(entry.substr(0, eq));
    std::string_view value = trimmed(entry.substr(eq + 1));
    // Checked before apply, which would otherwise append a second `fixes` list to the first.
    if (!seen.insert(key).second) return std::unexpected("key given twice: " + std::string(key));
    if (!apply(config, key, value)) return std::unexpected("entry not understood: " + std::string(entry));
  }
  return config;
}

}  // namespace vyloc
