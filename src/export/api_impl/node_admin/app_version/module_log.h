#pragma once
// The name this package's log lines carry.

#include <string_view>

namespace pc::api_impl::app_version {

inline constexpr std::string_view kModule = "appversion";

}  // namespace pc::api_impl::app_version
