// Masking of sensitive pairs in a text that is not one JSON value: form data, JSON that is cut
// off or nested too deep, error pages, free text, and strings that carry such texts.
#pragma once

#include <string>
#include <string_view>

namespace pc::logutil {

struct MaskedText {
  std::string text;
  // A sensitive key still shows in the first `limit` bytes without a masked value after it, in
  // some letter case or encoding: the text cannot be logged safely as it stands.
  bool exposed = false;
};

// Masks the value of every pair whose key is sensitive: a quoted key ("key", 'key' or \"key\",
// JSON escapes understood) or a bare key (URL encoding understood), then optional white space,
// ":" or "=", optional white space and the value. A quoted value is masked up to its closing
// quote, an object or array up to its matching bracket, a bare value up to the next "&" or line
// end (after a ":" also up to "}" or "]"). About `limit` bytes of the text are produced.
MaskedText MaskSensitivePairs(std::string_view text, size_t limit);

// False when the text cannot hold a sensitive key in any letter case or encoding (a quick test
// before masking).
bool MentionsSensitiveKey(std::string_view text);

// The value of a hexadecimal digit, or -1: percent escapes and \u escapes of logged texts.
inline int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace pc::logutil
