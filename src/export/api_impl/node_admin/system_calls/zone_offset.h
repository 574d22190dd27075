// The zone offset of TimeFormatSync: hours as the host's 32-bit float, to whole seconds.
#pragma once

#include <cstdint>
#include <optional>

namespace pc::api_impl::system_calls {

// zone x 3600 computed in 32-bit floating point and truncated toward zero. A missing or non-finite
// zone is UTC; a product beyond 32-bit seconds is held at its limit rather than cast undefined.
int32_t zoneOffsetSeconds(std::optional<float> zoneHours);

}  // namespace pc::api_impl::system_calls
