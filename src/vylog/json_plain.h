// The bytes a line's JSON texts keep as they are: printable ASCII but the quote, the backslash and
// the three bytes escaped for HTML. Most keys and values are made of nothing else.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace pc::vylog {

inline constexpr std::array<bool, 256> kJSONPlainByte = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
  return t;
}();

// How many of the first bytes of `text` are plain.
size_t JSONPlainHead(std::string_view text);

// Appends `open`, `text` and `close` (each of a few bytes) with one copy of the text.
inline void AppendFramed(std::string& out, std::string_view open, std::string_view text, std::string_view close) {
  const size_t at = out.size();
  const size_t size = at + open.size() + text.size() + close.size();
  out.resize_and_overwrite(size, [&](char* d, size_t) {
    d += at;
    for (char c : open) *d++ = c;
    if (!text.empty()) d = static_cast<char*>(__builtin_memcpy(d, text.data(), text.size())) + text.size();
    for (char c : close) *d++ = c;
    return size;
  });
}

}  // namespace pc::vylog
