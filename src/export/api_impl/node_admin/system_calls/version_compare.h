// Version texts of any number of dot-separated components, each optionally starting with "v",
// compared component by component as integers.
#pragma once

#include <cstdint>
#include <string_view>

namespace pc::api_impl::system_calls {

// The integer of one component with one leading "v" removed; 0 when it does not read as a
// decimal integer (optional sign) or does not fit 64 bits.
int64_t versionComponent(std::string_view component);

// -1, 0 or 1 as `current` is older than, equal to or newer than `target`; missing components
// count as 0 ("1.2" equals "1.2.0").
int compareVersions(std::string_view current, std::string_view target);

}  // namespace pc::api_impl::system_calls
