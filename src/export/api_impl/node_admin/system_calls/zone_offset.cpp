/*
 * Multiplies, clamps and only then casts: 5.5 hours gives 19800 seconds.
 */
#include "export/api_impl/node_admin/system_calls/zone_offset.h"

#include <cmath>
#include <limits>

namespace pc::api_impl::system_calls {

int32_t zoneOffsetSeconds(std::optional<float> zoneHours) {
  if (!zoneHours || !std::isfinite(*zoneHours)) return 0;
  const float seconds = *zoneHours * 3600.0f;
  // Double holds both limits exactly; as a float the upper one would round to 2147483648, beyond
  // the range.
  constexpr double kMin = std::numeric_limits<int32_t>::min();
  constexpr double kMax = std::numeric_limits<int32_t>::max();
  const double held = std::fmax(kMin, std::fmin(kMax, static_cast<double>(seconds)));
  return static_cast<int32_t>(std::trunc(held));
}

}  // namespace pc::api_impl::system_calls
