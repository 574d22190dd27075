#include "compat/logutil/address_secrets.h"

#include <cctype>
#include <vector>

#include "compat/logutil/sanitize.h"
#include "compat/logutil/text_mask.h"
#include "vylog/address_mask.h"

namespace pc::logutil {
namespace {

// "&" as a JSON string writes it: an address inside JSON text keeps its pairs apart this way.
constexpr std::string_view kEscapedAmpersand = "\\u0026";

bool IsSchemeChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

bool EndsAddress(std::string_view t, size_t i) {
  const auto u = static_cast<unsigned char>(t[i]);
  if (u <= 0x20 || u == 0x7f) return true;
  switch (t[i]) {
    case '"': case '\'': case '<': case '>': case '`': case '{': case '}': case '|': case '^': return true;
    case '\\': return t.compare(i, kEscapedAmpersand.size(), kEscapedAmpersand) != 0;
    default: return false;
  }
}

// Length of the pair separator at `i` ("&", ";" or the escaped "&"), 0 when there is none.
size_t SeparatorAt(std::string_view t, size_t i) {
  if (t[i] == '&' || t[i] == ';') return 1;
  if (t[i] == '\\') return kEscapedAmpersand.size();  // inside an address only the escape is left
  return 0;
}

std::string DecodedKey(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && HexDigitValue(s[i + 1]) >= 0 && HexDigitValue(s[i + 2]) >= 0) {
      out += static_cast<char>(HexDigitValue(s[i + 1]) * 16 + HexDigitValue(s[i + 2]));
      i += 2;
    } else {
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(s[i] == '+' ? ' ' : s[i])));
    }
  }
  return out;
}

struct QueryPair {
  std::string key;  // decoded, lower case
  size_t valueBegin = 0;
  size_t valueEnd = 0;
};

// The key=value pairs of the address text [begin, end) that follow its first "?" or "#": a key
// starts after "?", "#" or a separator and ends at "=".
std::vector<QueryPair> PairsOf(std::string_view t, size_t begin, size_t end) {
  std::vector<QueryPair> pairs;
  size_t i = begin;
  while (i < end && t[i] != '?' && t[i] != '#') ++i;
  while (i < end) {
    const size_t sep = (t[i] == '?' || t[i] == '#') ? 1 : SeparatorAt(t, i);
    if (sep == 0) {
      ++i;
      continue;
    }
    const size_t keyBegin = i + sep;
    size_t k = keyBegin;
    while (k < end && t[k] != '=' && t[k] != '?' && t[k] != '#' && SeparatorAt(t, k) == 0) ++k;
    if (k >= end || t[k] != '=') {
      i = k;
      continue;
    }
    size_t v = k + 1;
    while (v < end && t[v] != '#' && SeparatorAt(t, v) == 0) ++v;
    pairs.push_back({DecodedKey(t.substr(keyBegin, k - keyBegin)), k + 1, v});
    i = v;
  }
  return pairs;
}

bool IsSignatureKey(std::string_view key) { return key == "sig" || key == "signature"; }

// Where the address whose "://" is at `mark` ends.
size_t AddressEnd(std::string_view t, size_t mark) {
  size_t e = mark + 3;
  while (e < t.size() && !EndsAddress(t, e)) e += t[e] == '\\' ? kEscapedAmpersand.size() : 1;
  return e;
}

// Every line of the process log is masked from the moment the library is loaded: the logger
// cannot know the key list itself, it lives above it.
[[maybe_unused]] const bool kAddressMaskInstalled = (vylog::SetAddressMask(&MaskAddressSecrets), true);

}  // namespace

bool HoldsAddress(std::string_view text) { return text.find("://") != std::string_view::npos; }

bool MaskAddressSecrets(std::string_view t, std::string& out) {
  size_t copied = 0;
  bool masked = false;
  std::string result;
  for (size_t mark = t.find("://"); mark != std::string_view::npos; mark = t.find("://", mark + 3)) {
    if (mark == 0 || !IsSchemeChar(t[mark - 1])) continue;
    const size_t end = AddressEnd(t, mark);
    const auto pairs = PairsOf(t, mark + 3, end);
    bool signedAddress = false;
    for (const auto& p : pairs) signedAddress = signedAddress || IsSignatureKey(p.key);
    for (const auto& p : pairs) {
      const bool secret = isSensitiveKey(p.key) || IsSignatureKey(p.key) || (signedAddress && p.key == "exp");
      const std::string_view value = t.substr(p.valueBegin, p.valueEnd - p.valueBegin);
      if (!secret || value.empty() || value == kMask) continue;
      result.append(t.substr(copied, p.valueBegin - copied)).append(kMask);
      copied = p.valueEnd;
      masked = true;
    }
    mark = end > mark + 3 ? end - 3 : mark;
  }
  if (!masked) return false;
  result.append(t.substr(copied));
  out = std::move(result);
  return true;
}

std::string WithAddressSecretsMasked(std::string_view text) {
  std::string out;
  if (!HoldsAddress(text) || !MaskAddressSecrets(text, out)) return std::string(text);
  return out;
}

}  // namespace pc::logutil
