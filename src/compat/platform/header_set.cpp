/*
 * Stores header values under one canonical spelling, so that a lookup, test or deletion finds a
 * header however its name was typed.
 */
#include "compat/platform/header_set.h"

namespace pc::platform {
namespace {

// Setting bit 0x20 folds letters to lower case before the range test: 'A' (0x41) becomes 'a'
// (0x61).
bool IsTokenByte(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

std::string CanonicalHeaderKey(std::string_view name) {
  for (char c : name) {
    if (!IsTokenByte(static_cast<unsigned char>(c))) return std::string(name);
  }
  std::string out(name);
  // True at the start and after each "-": "x-REQUEST-id" becomes "X-Request-Id".
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    else if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    upper = c == '-';
  }
  return out;
}

void Header::Set(std::string_view name, std::string_view value) {
  std::string v(value);
  // Each bad byte is replaced one for one, so the value keeps its length: "a\r\nb" is stored with
  // two blanks in the middle.
  for (char& c : v) {
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  }
  m_.insert_or_assign(CanonicalHeaderKey(name), std::move(v));
}

std::string Header::Get(std::string_view name) const {
  auto it = m_.find(CanonicalHeaderKey(name));
  return it == m_.end() ? std::string() : it->second;
}

bool Header::Has(std::string_view name) const { return m_.contains(CanonicalHeaderKey(name)); }

void Header::Del(std::string_view name) { m_.erase(CanonicalHeaderKey(name)); }

}  // namespace pc::platform
