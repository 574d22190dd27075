// ASCII text helpers: white space is " \t\n\v\f\r", case folding touches A-Z only.
#pragma once

#include <string>
#include <string_view>

namespace pc::text {

inline bool IsSpaceByte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

inline std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && IsSpaceByte(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpaceByte(s.back())) s.remove_suffix(1);
  return s;
}

// TrimSpace as an owned string, for callers that keep the result.
inline std::string Trimmed(std::string_view s) { return std::string(TrimSpace(s)); }

inline bool IsBlank(std::string_view s) { return TrimSpace(s).empty(); }

inline std::string ToLowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

inline std::string ToUpperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

inline bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// "void pc::x::f(int) [with T = int]" → "pc::x::f": the qualified name in a function signature.
// The return type, when present, ends at the last blank outside template brackets.
inline std::string FunctionNameOf(std::string_view signature) {
  std::string_view s = signature;
  if (auto paren = s.find('('); paren != std::string_view::npos) s = s.substr(0, paren);
  int depth = 0;
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '<') ++depth;
    else if (s[i] == '>') --depth;
    else if (s[i] == ' ' && depth == 0) start = i + 1;
  }
  return std::string(s.substr(start));
}

}  // namespace pc::text
