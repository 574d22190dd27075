// UTF-8 decoding shared by the reader and the writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pc::jsonx::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes the code point at p (n > 0 bytes available). Sets *len to the bytes used; an invalid
// sequence (overlong, surrogate, beyond U+10FFFF, cut off) yields kReplacement with *len = 1.
inline char32_t Decode(const unsigned char* p, size_t n, size_t* len) {
  unsigned char c = p[0];
  *len = 1;
  if (c < 0x80) return c;
  size_t need;
  char32_t cp, min;
  if (c >= 0xC2 && c <= 0xDF) { need = 2; cp = c & 0x1F; min = 0x80; }
  else if (c >= 0xE0 && c <= 0xEF) { need = 3; cp = c & 0x0F; min = 0x800; }
  else if (c >= 0xF0 && c <= 0xF4) { need = 4; cp = c & 0x07; min = 0x10000; }
  else return kReplacement;
  if (n < need) return kReplacement;
  for (size_t i = 1; i < need; ++i) {
    if ((p[i] & 0xC0) != 0x80) return kReplacement;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kReplacement;
  *len = need;
  return cp;
}

inline void Append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// True when every byte belongs to a well-formed sequence: the writer's text reads back unchanged.
inline bool IsValid(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  for (size_t i = 0; i < s.size();) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    size_t len = 0;
    if (Decode(p + i, s.size() - i, &len) == kReplacement && len == 1) return false;
    i += len;
  }
  return true;
}

// The text as a JSON reader gets it back from the writer's encoding: every invalid byte as U+FFFD.
inline std::string Repaired(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::string out;
  size_t plain = 0;  // start of the pending run copied as it is
  for (size_t i = 0; i < s.size();) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    size_t len = 0;
    if (Decode(p + i, s.size() - i, &len) == kReplacement && len == 1) {
      out.append(s.data() + plain, i - plain);
      Append(out, kReplacement);
      plain = i + 1;
    }
    i += len;
  }
  if (plain == 0) return std::string(s);
  out.append(s.data() + plain, s.size() - plain);
  return out;
}

// Number of UTF-16 code units of a UTF-8 text (invalid bytes count as one unit each).
inline int64_t Utf16Length(std::string_view s) {
  int64_t units = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  for (size_t i = 0; i < s.size();) {
    size_t len;
    char32_t cp = Decode(p + i, s.size() - i, &len);
    units += cp >= 0x10000 ? 2 : 1;
    i += len;
  }
  return units;
}

}  // namespace pc::jsonx::utf8
