// White-space trimming of identifiers that come from callers.
#pragma once

#include <string>
#include <string_view>

namespace pc::ccontext {

inline std::string TrimSpace(std::string_view s) {
  constexpr std::string_view ws = " \t\n\v\f\r";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(ws);
  return std::string(s.substr(b, e - b + 1));
}

}  // namespace pc::ccontext
