#pragma once
// The name this package's log lines carry.

#include <string_view>

namespace pc::api_impl::node {

inline constexpr std::string_view kModule = "node";

}  // namespace pc::api_impl::node
