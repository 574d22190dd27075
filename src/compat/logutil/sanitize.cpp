#include "compat/logutil/sanitize.h"

#include <array>
#include <cctype>

#include <nlohmann/json.hpp>

#include "compat/logutil/bounded_json.h"
#include "vylog/formatter.h"

namespace pc::logutil {
namespace {

// Nesting deeper than this is logged as plain text: encoding recurses once per level.
constexpr int kMaxJSONDepth = 256;

constexpr std::array<std::string_view, 6> kSensitiveKeys{"password",    "accessToken", "token",
                                                         "refreshToken", "oldPassword", "newPassword"};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

bool EqualsFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

std::string Cut(std::string text) {
  if (text.size() <= kMaxPayloadLogBytes) return text;
  text.resize(kMaxPayloadLogBytes);
  text += kTruncatedMark;
  return text;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string FormDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') out += ' ';
    else if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
      i += 2;
    } else out += s[i];
  }
  return out;
}

bool FormKeyChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return std::isalnum(u) || c == '_' || c == '-' || c == '.' || c == '%' || c == '+' || c == '[' || c == ']' ||
         c == '*' || c == '~';
}

// Form data "k=v&k2=v2": every pair has a key made of URL-safe characters and an "=".
bool LooksLikeForm(std::string_view s) {
  if (s.find('=') == std::string_view::npos) return false;
  size_t start = 0;
  while (start <= s.size()) {
    size_t end = s.find('&', start);
    if (end == std::string_view::npos) end = s.size();
    const std::string_view pair = s.substr(start, end - start);
    const size_t eq = pair.find('=');
    if (!pair.empty()) {
      if (eq == 0 || eq == std::string_view::npos) return false;
      for (char c : pair.substr(0, eq)) {
        if (!FormKeyChar(c)) return false;
      }
      for (char c : pair.substr(eq + 1)) {
        if (IsSpace(c)) return false;
      }
    }
    start = end + 1;
  }
  return true;
}

std::string MaskForm(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t start = 0;
  while (start <= s.size()) {
    size_t end = s.find('&', start);
    if (end == std::string_view::npos) end = s.size();
    const std::string_view pair = s.substr(start, end - start);
    const size_t eq = pair.find('=');
    if (eq != std::string_view::npos && isSensitiveKey(FormDecode(pair.substr(0, eq)))) {
      out.append(pair.substr(0, eq + 1));
      out += kMask;
    } else {
      out.append(pair);
    }
    if (end < s.size()) out += '&';
    start = end + 1;
  }
  return out;
}

}  // namespace

std::span<const std::string_view> SensitiveKeys() { return kSensitiveKeys; }

bool isSensitiveKey(std::string_view key) {
  key = Trim(key);
  for (auto k : kSensitiveKeys) {
    if (EqualsFold(key, k)) return true;
  }
  return false;
}

std::string SanitizePayload(std::string_view text) {
  const std::string_view trimmed = Trim(text);
  if (trimmed.empty()) return {};
  // Only a prefix survives the cut: decode only what can reach it, with sensitive members masked
  // as they are read, and stop encoding once the prefix is long enough.
  if (auto value = DecodeBounded(trimmed, kMaxPayloadLogBytes, kMaxJSONDepth, isSensitiveKey, kMask)) {
    std::string out;
    if (!vylog::AppendJSON(out, *value, kMaxPayloadLogBytes)) return Cut(std::move(out));
  }
  if (LooksLikeForm(trimmed)) return Cut(MaskForm(trimmed));
  return Cut(std::string(trimmed));
}

}  // namespace pc::logutil
