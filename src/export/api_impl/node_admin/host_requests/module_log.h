#pragma once
// The name this package's log lines carry.

#include <string_view>

namespace pc::api_impl::host_requests {

inline constexpr std::string_view kModule = "host_request";

}  // namespace pc::api_impl::host_requests
