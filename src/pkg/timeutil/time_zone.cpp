/*
 * Holds one process-wide zone behind a mutex and answers what zone applies at an instant.
 * SetupTimeZone stores a fixed zone, which then answers for every instant; until that happens each
 * query asks the system's rules.
 */
#include "pkg/timeutil/time_zone.h"

#include <cmath>
#include <ctime>
#include <limits>
#include <mutex>

namespace pc::timeutil {
namespace {

struct ZoneHolder {
  std::mutex mu;
  std::optional<FixedZone> zone;
};
ZoneHolder& zoneHolder() {
  static auto* h = new ZoneHolder();  // read by formatting on any thread, also during exit
  return *h;
}

FixedZone systemLocalZone(std::time_t at) {
  std::tm local{};
  // localtime_r fails when the year does not fit its field; UTC then stands in.
  if (::localtime_r(&at, &local) == nullptr) return {"UTC", 0};
  return {local.tm_zone != nullptr ? local.tm_zone : "", static_cast<int32_t>(local.tm_gmtoff)};
}

}  // namespace

FixedZone ZoneOfOffsetHours(std::optional<double> offsetHours) {
  constexpr double kFloatMax = std::numeric_limits<float>::max();
  // A value beyond a float's range has no float form (the host's type); it counts as not sent.
  if (!offsetHours || !std::isfinite(*offsetHours) || std::fabs(*offsetHours) > kFloatMax) {
    return {"CST", kDefaultZoneOffsetSeconds};
  }
  // The range check above must come first, since narrowing a double beyond float's range is
  // undefined. 5.5 hours gives 19800 seconds.
  const double seconds = static_cast<double>(static_cast<float>(*offsetHours)) * 3600.0;
  constexpr double kMin = std::numeric_limits<int32_t>::min();
  constexpr double kMax = std::numeric_limits<int32_t>::max();
  // Clamped before the cast, because converting an out-of-range double to an integer is undefined.
  const double held = seconds < kMin ? kMin : (seconds > kMax ? kMax : seconds);
  return {"CST", static_cast<int32_t>(std::trunc(held))};
}

void SetupTimeZone(std::optional<double> offsetHours) {
  FixedZone zone = ZoneOfOffsetHours(offsetHours);
  auto& h = zoneHolder();
  std::lock_guard lock(h.mu);
  h.zone = std::move(zone);
}

FixedZone ProcessTimeZone() { return ProcessTimeZoneAt(std::time(nullptr)); }

FixedZone ProcessTimeZoneAt(int64_t unixSeconds) {
  {
    // The zone is copied out under the lock, which is released before the system lookup.
    auto& h = zoneHolder();
    std::lock_guard lock(h.mu);
    if (h.zone) return *h.zone;
  }
  return systemLocalZone(static_cast<std::time_t>(unixSeconds));
}

}  // namespace pc::timeutil
