/*
 * Classifies code points through ICU categories and strips Unicode white space from both ends of
 * UTF-8 text. TrimSpace walks inward from each end, decoding one code point at a time with
 * DecodeAt and testing it with IsSpace, and stops at the first that is no space or does not
 * decode. The result is a view into the caller's buffer, so that buffer must outlive it.
 */
#include "protocol/util/datautil/datautil.h"

#include <unicode/uchar.h>

#include <cstdint>

namespace pc::protocol::datautil {
namespace {

bool IsSpace(char32_t c) {
  switch (c) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ': case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Decodes the code point starting at s[i]; returns its length, 0 when invalid.
size_t DecodeAt(std::string_view s, size_t i, char32_t& out) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return out = c, 1;
  // The lead byte fixes the length: 0xE3 & 0xF0 is 0xE0, so 3 bytes; a continuation byte such as
  // 0x80 matches no pattern and gives 0.
  size_t n = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  // Keeps the payload bits of the lead byte: for n = 3 the mask is 0xFF >> 4 = 0x0F.
  char32_t cp = c & (0xFF >> (n + 1));
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  out = cp;
  return n;
}

}  // namespace

bool IsAlphanumeric(char32_t c) {
  if (c > 0x10FFFF) return false;
  UChar32 u = static_cast<UChar32>(c);
  return (U_GET_GC_MASK(u) & U_GC_L_MASK) != 0 || u_charType(u) == U_DECIMAL_DIGIT_NUMBER;
}

std::string_view TrimSpace(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    char32_t c;
    size_t n = DecodeAt(s, start, c);
    if (n == 0 || !IsSpace(c)) break;
    start += n;
  }
  size_t end = s.size();
  while (end > start) {
    // Step back to the start of the last code point.
    size_t k = end - 1;
    while (k > start && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80 && end - k < 4) --k;
    char32_t c;
    size_t n = DecodeAt(s, k, c);
    // The code point must end exactly at end; otherwise stray continuation bytes behind a valid
    // space would be cut off together with it.
    if (n == 0 || k + n != end || !IsSpace(c)) break;
    end = k;
  }
  return s.substr(start, end - start);
}

}  // namespace pc::protocol::datautil
