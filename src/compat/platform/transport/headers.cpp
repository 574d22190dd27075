/*
 * Keeps headers as an ordered list of name and value pairs, so repeated names survive in the order
 * they were added. Names are put in canonical form when stored, and lookups and removals compare
 * without regard to case, so callers may use either spelling.
 */
#include "compat/platform/transport/headers.h"

#include <algorithm>
#include <cctype>

namespace pc::transport {

std::string CanonicalHeaderName(std::string_view name) {
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    unsigned char u = static_cast<unsigned char>(c);
    c = static_cast<char>(upper ? std::toupper(u) : std::tolower(u));
    upper = c == '-';
  }
  return out;
}

static bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The old entries go before the new one is copied in, so name and value must not be views into
// this object's own entries. A replaced header moves to the end of the list.
void Headers::Set(std::string_view name, std::string_view value) {
  Del(name);
  Add(name, value);
}

void Headers::Add(std::string_view name, std::string_view value) {
  entries_.emplace_back(CanonicalHeaderName(name), std::string(value));
}

void Headers::Del(std::string_view name) {
  std::erase_if(entries_, [&](const auto& e) { return SameName(e.first, name); });
}

std::optional<std::string> Headers::Get(std::string_view name) const {
  for (const auto& e : entries_) {
    if (SameName(e.first, name)) return e.second;
  }
  return std::nullopt;
}

}  // namespace pc::transport
