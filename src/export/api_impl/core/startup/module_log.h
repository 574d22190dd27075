#pragma once
// The name this package's log lines carry.

#include <string_view>

namespace pc::api_impl::startup {

inline constexpr std::string_view kModule = "startup";

}  // namespace pc::api_impl::startup
