/*
 * Converts between UTF-8 bytes and UTF-16 units by decoding one character at a time and moving on
 * by the length the decoder reports. Slicing and replacing turn the whole text into units, cut the
 * clipped range and convert back. Searching runs RE2 on the bytes and translates the match offsets
 * with a cursor that only moves forward.
 */
#include "export/api_impl/msg/translate/utf16_text.h"

#include <algorithm>

#include <re2/re2.h>

#include "tools/jsonx/utf8.h"

namespace pc::api_impl::msg_translate {
namespace {

namespace utf8 = jsonx::utf8;

const unsigned char* bytesOf(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Walks a UTF-8 text forward, keeping the byte offset and the UTF-16 position together, so that a
// series of rising offsets costs one pass over the text.
class Utf16Cursor {
 public:
  explicit Utf16Cursor(std::string_view text) : text_(text) {}
  // Offsets must not fall between calls: a smaller one just returns the position already reached.
  // For an ASCII letter followed by a four-byte character, offset 5 gives 1 + 2 = 3 units; offset
  // 2, inside that character, also gives 3 because the character is counted whole.
  int64_t advanceTo(size_t byteOffset) {
    byteOffset = std::min(byteOffset, text_.size());
    while (byte_ < byteOffset) {
      size_t len = 0;
      const char32_t cp = utf8::Decode(bytesOf(text_) + byte_, text_.size() - byte_, &len);
      unit_ += cp >= 0x10000 ? 2 : 1;
      byte_ += len;
    }
    return unit_;
  }

 private:
  std::string_view text_;
  size_t byte_ = 0;
  int64_t unit_ = 0;
};

size_t nextCharEnd(std::string_view text, size_t at) {
  // One past the size, so that the search loop, which still runs at pos == size to find an empty
  // match at the end, stops afterwards.
  if (at >= text.size()) return text.size() + 1;
  size_t len = 0;
  (void)utf8::Decode(bytesOf(text) + at, text.size() - at, &len);
  return at + len;
}

// Clips [start, start+length) to [0, size]; a negative length is an empty range.
std::pair<size_t, size_t> clipRange(int64_t start, int64_t length, size_t size) {
  const int64_t n = static_cast<int64_t>(size);
  const int64_t from = std::clamp<int64_t>(start, 0, n);
  // The length counts from the unclipped start: start -2 with length 5 gives [0,3). Comparing
  // start with n - length avoids an overflowing sum; for n 10, start 8 and length 5, 8 > 5 holds
  // and the end is 10.
  int64_t to = length <= 0 ? from : (start > n - length ? n : start + length);
  to = std::clamp<int64_t>(to, from, n);
  return {static_cast<size_t>(from), static_cast<size_t>(to)};
}

}  // namespace

std::u16string toUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    size_t len = 0;
    const char32_t cp = utf8::Decode(bytesOf(text) + i, text.size() - i, &len);
    if (cp >= 0x10000) {
      // For U+1F600 v is 0xF600: the upper bits 0x3D give 0xD83D and the lower ten bits 0x200 give
      // 0xDE00.
      const char32_t v = cp - 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return out;
}

std::string fromUtf16(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t u = text[i];
    char32_t cp = u;
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
        cp = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (static_cast<char32_t>(text[i + 1]) - 0xDC00);
        // Skips the low half just used; otherwise the next round would read it as a lone half and
        // add a U+FFFD.
        ++i;
      } else {
        cp = utf8::kReplacement;
      }
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      cp = utf8::kReplacement;
    }
    utf8::Append(out, cp);
  }
  return out;
}

bool isValidUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    size_t len = 0;
    const char32_t cp = utf8::Decode(bytesOf(text) + i, text.size() - i, &len);
    // A U+FFFD really present in the text takes three bytes, so only a replacement of length 1
    // marks an invalid byte.
    if (cp == utf8::kReplacement && len == 1) return false;
    i += len;
  }
  return true;
}

std::string validUtf8(std::string_view text) {
  if (isValidUtf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  for (size_t i = 0; i < text.size();) {
    size_t len = 0;
    utf8::Append(out, utf8::Decode(bytesOf(text) + i, text.size() - i, &len));
    i += len;
  }
  return out;
}

int64_t utf16Length(std::string_view text) { return utf8::Utf16Length(text); }

int64_t utf16IndexAtByte(std::string_view text, size_t byteOffset) {
  return Utf16Cursor(text).advanceTo(byteOffset);
}

std::string utf16Slice(std::string_view text, int64_t start, int64_t length) {
  const std::u16string units = toUtf16(text);
  const auto [from, to] = clipRange(start, length, units.size());
  // A range that cuts through a surrogate pair keeps one half, which comes back as U+FFFD.
  return fromUtf16(std::u16string_view(units).substr(from, to - from));
}

std::string utf16ReplaceRange(std::string_view text, int64_t start, int64_t length, std::string_view replacement) {
  std::u16string units = toUtf16(text);
  const auto [from, to] = clipRange(start, length, units.size());
  units.replace(from, to - from, toUtf16(replacement));
  return fromUtf16(units);
}

// Steps through the matches by hand so that empty ones cannot stall the loop. The pattern a* on
// "baac" gives an empty match at 0, "aa" at 1 and an empty match at 4; the empty one at 3 is left
// out because it touches the end of "aa".
std::vector<Utf16Match> utf16FindAll(std::string_view text, const re2::RE2& pattern) {
  std::vector<Utf16Match> out;
  const int groups = std::max(0, pattern.NumberOfCapturingGroups());
  std::vector<re2::StringPiece> sub(static_cast<size_t>(groups) + 1);
  Utf16Cursor cursor(text);
  size_t pos = 0;
  size_t lastEnd = std::string_view::npos;
  while (pos <= text.size()) {
    // Passes the whole text with a start offset rather than a cut-off rest, so that a word
    // boundary test can still see the character before pos.
    if (!pattern.Match(text, pos, text.size(), re2::RE2::UNANCHORED, sub.data(), groups + 1)) break;
    const size_t begin = static_cast<size_t>(sub[0].data() - text.data());
    const size_t end = begin + sub[0].size();
    if (begin == end) {
      // An empty match right after the previous one is no new match; either way move on a character.
      if (begin != lastEnd) {
        Utf16Match m;
        m.start = cursor.advanceTo(begin);
        m.byteStart = m.byteEnd = begin;
        // After an empty match each group is none, even one that took part by matching nothing.
        m.groups.resize(static_cast<size_t>(groups));
        out.push_back(std::move(m));
      }
      pos = nextCharEnd(text, begin);
      continue;
    }
    Utf16Match m;
    m.byteStart = begin;
    m.byteEnd = end;
    m.start = cursor.advanceTo(begin);
    m.length = cursor.advanceTo(end) - m.start;
    m.text = std::string(sub[0]);
    m.groups.reserve(static_cast<size_t>(groups));
    for (int g = 1; g <= groups; ++g) {
      const auto& s = sub[static_cast<size_t>(g)];
      // A null data pointer marks a group that took no part; a group that matched nothing has a
      // pointer and becomes an empty string.
      m.groups.push_back(s.data() ? std::optional<std::string>(std::string(s)) : std::nullopt);
    }
    out.push_back(std::move(m));
    pos = end;
    lastEnd = end;
  }
  return out;
}

}  // namespace pc::api_impl::msg_translate
