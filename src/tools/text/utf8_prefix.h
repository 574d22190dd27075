// Byte-limited cuts of UTF-8 text that never split a character.
#pragma once

#include <cstddef>
#include <string_view>

namespace pc::text {

// The longest prefix of `s` of at most `limit` bytes that does not end inside a UTF-8 character.
inline std::string_view Utf8PrefixWithin(std::string_view s, size_t limit) {
  if (s.size() <= limit) return s;
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

}  // namespace pc::text
