// The fixed build identifier of this core and its full form with the host's build number.
#pragma once

#include <string>
#include <string_view>

namespace pc::api_impl::startup {

// Source revision, "T", build time (year, month, day, hour, minute).
inline constexpr std::string_view kBuildIdentifier = "7ea76ceT202611272009";

// The build identifier, then "-" and the snapshot's trimmed build number when there is one.
std::string GetFullSdkVersion();

}  // namespace pc::api_impl::startup
