// Application versions of exactly three decimal parts ("2.10.3"), compared part by part.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace pc::api_impl::app_version {

// The three parts, or none for anything but three non-negative decimal integers joined by ".".
std::optional<std::array<uint64_t, 3>> parseThreePartVersion(std::string_view text);

// -1 when `a` is older, 1 when newer, 0 when equal or when either does not parse.
int compareThreePartVersion(std::string_view a, std::string_view b);

}  // namespace pc::api_impl::app_version
