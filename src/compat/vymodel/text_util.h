// Trimming as the host models need it.
#pragma once

#include <string_view>

namespace pc::vymodel {

inline std::string_view Trim(std::string_view s) {
  constexpr std::string_view kWs = " \t\n\r\v\f";
  auto b = s.find_first_not_of(kWs);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(kWs) - b + 1);
}

}  // namespace pc::vymodel
