// Positions in message texts are UTF-16 code units, the unit the host counts in. These helpers
// convert between byte offsets of UTF-8 text and those positions. A byte that is not valid UTF-8
// reads as U+FFFD (one unit), and half of a surrogate pair written back reads as U+FFFD too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace pc::api_impl::msg_translate {

std::u16string toUtf16(std::string_view text);
std::string fromUtf16(std::u16string_view text);
// The text with every invalid byte replaced by U+FFFD; a valid text comes back unchanged.
std::string validUtf8(std::string_view text);
bool isValidUtf8(std::string_view text);
int64_t utf16Length(std::string_view text);

// The UTF-16 position of a byte offset (offsets past the end count the whole text).
int64_t utf16IndexAtByte(std::string_view text, size_t byteOffset);
// [start, start+length) clipped to the text; "" for a range outside it.
std::string utf16Slice(std::string_view text, int64_t start, int64_t length);
// The range (clipped as utf16Slice) replaced; a start past the end appends.
std::string utf16ReplaceRange(std::string_view text, int64_t start, int64_t length, std::string_view replacement);

// One match of a pattern, with its place in UTF-16 units and in bytes of the searched text.
struct Utf16Match {
  int64_t start = 0;
  int64_t length = 0;
  size_t byteStart = 0;
  size_t byteEnd = 0;
  std::string text;
  // The pattern's groups (1..n); none for a group that took no part in the match.
  std::vector<std::optional<std::string>> groups;
};
// Every non-overlapping match from left to right. The text is searched as it is: callers pass
// valid UTF-8 (validUtf8) so that the pattern's characters and the positions agree.
std::vector<Utf16Match> utf16FindAll(std::string_view text, const re2::RE2& pattern);

}  // namespace pc::api_impl::msg_translate
