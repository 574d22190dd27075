#include "compat/logutil/text_mask.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <vector>

#include "compat/logutil/sanitize.h"
#include "tools/jsonx/doc.h"

namespace pc::logutil {
namespace {

// Longest quoted text still tried as a key: every sensitive key is far shorter, and the bound
// keeps a text full of quotes linear.
constexpr size_t kMaxQuotedKey = 64;
// Room after the limit in which a masked value must be seen to count as masked.
constexpr size_t kCheckSlack = 256;

bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Characters of a bare key: URL-safe ones plus the form encoding's "%" and "+".
bool IsKeyChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return std::isalnum(u) || c == '_' || c == '-' || c == '.' || c == '%' || c == '+' || c == '*' || c == '~';
}

bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

std::string FormDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && HexDigitValue(s[i + 1]) >= 0 && HexDigitValue(s[i + 2]) >= 0) {
      out += static_cast<char>(HexDigitValue(s[i + 1]) * 16 + HexDigitValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

size_t SkipWhite(std::string_view t, size_t i) {
  while (i < t.size() && IsWhite(t[i])) ++i;
  return i;
}

// The quote that opens at `i`: `"`, `'` or `\"` (a quote inside a JSON string); empty if none.
std::string_view QuoteAt(std::string_view t, size_t i) {
  if (t[i] == '"' || t[i] == '\'') return t.substr(i, 1);
  if (t[i] == '\\' && i + 1 < t.size() && t[i + 1] == '"') return t.substr(i, 2);
  return {};
}

// Index of the quote closing the one of length `q.size()` at `open`, or npos; gives up beyond
// `max_len` bytes. A backslash escapes the next byte within `"` and `'` quotes.
size_t QuoteEnd(std::string_view t, size_t open, std::string_view q, size_t max_len) {
  const size_t stop = max_len == std::string_view::npos ? t.size() : std::min(t.size(), open + q.size() + max_len + 1);
  for (size_t i = open + q.size(); i < stop; ++i) {
    if (q.size() == 1) {
      if (t[i] == '\\') {
        ++i;
        continue;
      }
      if (t[i] == q[0]) return i;
    } else if (t.compare(i, q.size(), q) == 0) {
      return i;
    }
  }
  return std::string_view::npos;
}

std::string KeyText(std::string_view t, size_t open, std::string_view q, size_t close) {
  if (q == "\"") {
    std::string out;
    jsonx::Unquote(t.substr(open, close + 1 - open), out);
    return out;
  }
  return std::string(t.substr(open + q.size(), close - open - q.size()));
}

// One past the bracket that closes the one at `open`, or the end of the text.
size_t BalancedEnd(std::string_view t, size_t open) {
  size_t depth = 0;
  for (size_t i = open; i < t.size(); ++i) {
    const char c = t[i];
    if (c == '"') {
      const size_t end = QuoteEnd(t, i, t.substr(i, 1), std::string_view::npos);
      if (end == std::string_view::npos) return t.size();
      i = end;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (--depth == 0) return i + 1;
    }
  }
  return t.size();
}

bool EndsBareValue(char c, char sep) {
  if (c == '&' || c == '\n' || c == '\r') return true;
  return sep == ':' && (c == '}' || c == ']');
}

// Writes the mask for the value at `v` (after separator `sep`) and returns where the value ends.
size_t MaskValue(std::string_view t, size_t v, char sep, std::string& out) {
  if (v >= t.size()) {
    out += kMask;
    return t.size();
  }
  if (std::string_view q = QuoteAt(t, v); !q.empty()) {
    const size_t close = QuoteEnd(t, v, q, std::string_view::npos);
    out.append(q).append(kMask).append(q);
    return close == std::string_view::npos ? t.size() : close + q.size();
  }
  if (t[v] == '{' || t[v] == '[') {
    out.append("\"").append(kMask).append("\"");
    return BalancedEnd(t, v);
  }
  size_t end = v;
  while (end < t.size() && !EndsBareValue(t[end], sep)) ++end;
  out += kMask;
  return end;
}

// When a separator follows the key that ends before `after`, masks the value and returns where
// it ends; otherwise npos and nothing is written.
size_t MaskIfPair(std::string_view t, size_t key_start, size_t after, std::string_view key, std::string& out) {
  const size_t sep = SkipWhite(t, after);
  if (sep >= t.size() || (t[sep] != ':' && t[sep] != '=') || !isSensitiveKey(key)) return std::string_view::npos;
  const size_t v = SkipWhite(t, sep + 1);
  out.append(t.substr(key_start, v - key_start));
  return MaskValue(t, v, t[sep], out);
}

// The text as the exposure check reads it: letters lower-cased, URL and JSON escapes undone,
// other backslashes dropped.
std::string Normalise(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '%' && i + 2 < s.size() && HexDigitValue(s[i + 1]) >= 0 && HexDigitValue(s[i + 2]) >= 0) {
      out += static_cast<char>(HexDigitValue(s[i + 1]) * 16 + HexDigitValue(s[i + 2]));
      i += 2;
    } else if (c == '+') {
      out += ' ';
    } else if (c == '\\' && i + 5 < s.size() && s[i + 1] == 'u' && HexDigitValue(s[i + 2]) == 0 && HexDigitValue(s[i + 3]) == 0 &&
               HexDigitValue(s[i + 4]) >= 0 && HexDigitValue(s[i + 5]) >= 0 && HexDigitValue(s[i + 4]) < 8) {
      out += static_cast<char>(HexDigitValue(s[i + 4]) * 16 + HexDigitValue(s[i + 5]));
      i += 5;
    } else if (c == '\\') {
      continue;
    } else {
      out += c;
    }
  }
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool FollowedByMask(std::string_view s, size_t i) {
  auto skip = [&](size_t j) {
    while (j < s.size() && (IsWhite(s[j]) || s[j] == '"' || s[j] == '\'')) ++j;
    return j;
  };
  i = skip(i);
  if (i >= s.size() || (s[i] != ':' && s[i] != '=')) return false;
  i = skip(i + 1);
  return s.compare(i, kMask.size(), kMask) == 0;
}

bool Exposed(std::string_view masked, size_t limit) {
  const std::string s = Normalise(masked.substr(0, std::min(masked.size(), limit + kCheckSlack)));
  for (size_t i = 0; i < s.size();) {
    if (!IsWordChar(s[i])) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < s.size() && IsWordChar(s[end])) ++end;
    if (i < limit && isSensitiveKey(std::string_view(s).substr(i, end - i)) && !FollowedByMask(s, end)) return true;
    i = end;
  }
  return false;
}

// The sensitive keys, lower-cased, less every key that contains another one: a text that holds no
// stem holds no sensitive key. Taken from the one key list, so a key added there is looked for
// here too. Never destroyed: workers still write log lines while the process exits.
const std::vector<std::string>& KeyStems() {
  static const auto* stems = new std::vector<std::string>([] {
    std::vector<std::string> keys;
    for (std::string_view key : SensitiveKeys()) {
      std::string lower(key);
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (!lower.empty()) keys.push_back(std::move(lower));
    }
    std::sort(keys.begin(), keys.end(), [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
    std::vector<std::string> out;
    for (auto& key : keys) {
      const bool covered = std::any_of(out.begin(), out.end(),
                                       [&](const std::string& stem) { return key.find(stem) != std::string::npos; });
      if (!covered) out.push_back(std::move(key));
    }
    return out;
  }());
  return *stems;
}

// Letter case folded the way the stems were made (ASCII letters only), without a locale lookup.
char FoldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The stems by their first character: every text logged with a payload is scanned, so each of its
// positions is compared only with the stems that can begin there.
const std::array<std::vector<std::string_view>, 256>& StemsByFirst() {
  static const auto* index = new std::array<std::vector<std::string_view>, 256>([] {
    std::array<std::vector<std::string_view>, 256> out;
    for (const std::string& stem : KeyStems()) out[static_cast<unsigned char>(stem.front())].push_back(stem);
    return out;
  }());
  return *index;
}

bool ContainsStem(std::string_view s) {
  const auto& index = StemsByFirst();
  for (size_t i = 0; i < s.size(); ++i) {
    for (std::string_view stem : index[static_cast<unsigned char>(FoldAscii(s[i]))]) {
      if (stem.size() > s.size() - i) continue;
      size_t j = 1;
      while (j < stem.size() && FoldAscii(s[i + j]) == stem[j]) ++j;
      if (j == stem.size()) return true;
    }
  }
  return false;
}

}  // namespace

MaskedText MaskSensitivePairs(std::string_view t, size_t limit) {
  MaskedText r;
  std::string& out = r.text;
  out.reserve(std::min(t.size(), limit + kCheckSlack));
  for (size_t i = 0; i < t.size() && out.size() <= limit + kCheckSlack;) {
    if (std::string_view q = QuoteAt(t, i); !q.empty()) {
      const size_t close = QuoteEnd(t, i, q, kMaxQuotedKey);
      if (close != std::string_view::npos) {
        const size_t end = MaskIfPair(t, i, close + q.size(), KeyText(t, i, q, close), out);
        if (end != std::string_view::npos) {
          i = end;
          continue;
        }
      }
      // Not a key: the quoted text is read on as ordinary text, so pairs inside it are found too.
      out.append(q);
      i += q.size();
      continue;
    }
    if (IsKeyChar(t[i])) {
      size_t end = i;
      while (end < t.size() && IsKeyChar(t[end])) ++end;
      const size_t value_end = MaskIfPair(t, i, end, FormDecode(t.substr(i, end - i)), out);
      if (value_end != std::string_view::npos) {
        i = value_end;
        continue;
      }
      out.append(t.substr(i, end - i));
      i = end;
      continue;
    }
    out += t[i++];
  }
  r.exposed = Exposed(out, limit);
  return r;
}

bool MentionsSensitiveKey(std::string_view text) {
  if (ContainsStem(text)) return true;
  return text.find_first_of("%\\+") != std::string_view::npos && ContainsStem(Normalise(text));
}

}  // namespace pc::logutil
