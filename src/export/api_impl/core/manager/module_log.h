#pragma once
// The name this package's log lines carry and the elapsed-time helper its timing lines use.

#include <chrono>
#include <cstdint>
#include <string_view>

namespace pc::api_impl::core_manager {

inline constexpr std::string_view kModule = "core_manager";

inline int64_t MsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace pc::api_impl::core_manager
