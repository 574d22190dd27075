#include "pkg/version/version.h"

#include <algorithm>

namespace pc::version {

const std::string& Version() {
  static const auto* v = new std::string([] {
    std::string_view s = kVersion;
    constexpr std::string_view ws = " \t\r\n";
    s.remove_prefix(std::min(s.find_first_not_of(ws), s.size()));
    s = s.substr(0, s.find_last_not_of(ws) + 1);
    return std::string(s);
  }());
  return *v;  // never destroyed: read until the process ends
}

}  // namespace pc::version
