// How much of one outside value a log record keeps: a payload or an operation identifier longer
// than this is cut to its first bytes followed by the marker, so no caller can make a record (or
// the log disk) grow with what it sends.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pc::vylog {

inline constexpr size_t kLogValueBytes = 4096;
inline constexpr std::string_view kLogCutMarker = "...(truncated)";

// `out` = `value`, cut as above. The cut counts bytes and may split a multi-byte character.
inline void AssignCut(std::string& out, std::string_view value) {
  if (value.size() <= kLogValueBytes) {
    out.assign(value);
    return;
  }
  out.assign(value.substr(0, kLogValueBytes));
  out += kLogCutMarker;
}

inline std::string CutForLog(std::string_view value) {
  std::string out;
  AssignCut(out, value);
  return out;
}

}  // namespace pc::vylog
