#pragma once
// The name this package's log lines carry.

#include <string_view>

namespace pc::api_impl::push_register {

inline constexpr std::string_view kModule = "push";

}  // namespace pc::api_impl::push_register
