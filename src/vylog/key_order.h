// The order of a line's keys: ascending bytes, compared as unsigned.
#pragma once

#include <string_view>

namespace pc::vylog {

// a < b; most keys differ in their first byte, which settles it without a call.
inline bool KeyLess(std::string_view a, std::string_view b) {
  if (!a.empty() && !b.empty() && a[0] != b[0]) return static_cast<unsigned char>(a[0]) < static_cast<unsigned char>(b[0]);
  return a < b;
}

}  // namespace pc::vylog
