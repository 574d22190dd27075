// Small text helpers of the platform package.
#pragma once

#include <string>
#include <string_view>

#include "tools/text/text.h"

namespace pc::platform {

using text::IsSpaceByte;
using text::ToLowerAscii;
using text::TrimSpace;

inline std::string_view TrimTrailingSlashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

}  // namespace pc::platform
