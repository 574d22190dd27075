/*
 * Walks the text once from left to right, tracking whether it is inside a string, and hands each
 * bad spot to Repairer, which copies the good stretches between them. Bytes from 0x80 up are
 * checked everywhere, surrogate escapes only inside strings. Other JSON errors stay as they are
 * for the decoder to judge.
 */
#include "compat/logutil/lenient_json.h"

#include <optional>

#include "tools/jsonx/utf8.h"

namespace pc::logutil {
namespace {

constexpr std::string_view kReplacementBytes = "\xEF\xBF\xBD";
constexpr std::string_view kReplacementEscape = "\\ufffd";

std::optional<unsigned> HexQuad(std::string_view s, size_t at) {
  if (at + 4 > s.size()) return std::nullopt;
  unsigned v = 0;
  for (size_t i = at; i < at + 4; ++i) {
    const char c = s[i];
    v <<= 4;
    if (c >= '0' && c <= '9') v |= static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') v |= static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') v |= static_cast<unsigned>(c - 'A' + 10);
    else return std::nullopt;
  }
  return v;
}

bool IsHigh(unsigned u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLow(unsigned u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Copies the text into `buf` only from the first repair on.
class Repairer {
 public:
  Repairer(std::string_view text, std::string& buf) : text_(text), buf_(buf) {}

  // Calls must come in ascending order without overlap, since copied_ only moves forward; the text
  // must not lie in buf_, which the first call clears.
  void Replace(size_t at, size_t len, std::string_view with) {
    if (!repaired_) {
      buf_.clear();
      buf_.reserve(text_.size() + 16);
      repaired_ = true;
    }
    buf_.append(text_.substr(copied_, at - copied_));
    buf_.append(with);
    copied_ = at + len;
  }

  std::string_view Finish() {
    if (!repaired_) return text_;
    buf_.append(text_.substr(copied_));
    return buf_;
  }

 private:
  std::string_view text_;
  std::string& buf_;
  size_t copied_ = 0;
  bool repaired_ = false;
};

}  // namespace

std::string_view RepairForJSON(std::string_view text, std::string& buf) {
  Repairer r(text, buf);
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  bool in_string = false;
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = bytes[i];
    if (c >= 0x80) {
      size_t len = 0;
      const char32_t cp = jsonx::utf8::Decode(bytes + i, text.size() - i, &len);
      // The length tells a bad byte from a genuine U+FFFD in the text, which takes three bytes and
      // is kept.
      if (cp == jsonx::utf8::kReplacement && len == 1) r.Replace(i, 1, kReplacementBytes);
      i += len;
      continue;
    }
    if (c == '"') {
      in_string = !in_string;
    } else if (in_string && c == '\\' && i + 1 < text.size()) {
      if (text[i + 1] != 'u') {
        i += 2;
        continue;
      }
      const auto unit = HexQuad(text, i + 2);
      if (!unit) {
        i += 2;
        continue;
      }
      if (IsHigh(*unit)) {
        const bool paired = i + 11 < text.size() && text[i + 6] == '\\' && text[i + 7] == 'u' &&
                            HexQuad(text, i + 8).transform(IsLow).value_or(false);
        if (paired) {
          i += 12;
          continue;
        }
        r.Replace(i, 6, kReplacementEscape);
      } else if (IsLow(*unit)) {
        r.Replace(i, 6, kReplacementEscape);
      }
      i += 6;
      continue;
    }
    ++i;
  }
  return r.Finish();
}

}  // namespace pc::logutil
