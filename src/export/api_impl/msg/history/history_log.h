// The module name of the history area's log lines.
#pragma once

#include <string_view>

namespace pc::api_impl::msg_history {

inline constexpr std::string_view kHistoryLogModule = "msg_history";

}  // namespace pc::api_impl::msg_history
