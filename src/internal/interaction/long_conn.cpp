/*
 * Gives handshake headers an order that ignores ASCII letter case, so a lookup finds a header
 * however the server spelled it.
 */
#include "internal/interaction/long_conn.h"

#include <algorithm>

namespace pc::interaction {
namespace {

char FoldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool HeaderNameLess::operator()(std::string_view a, std::string_view b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return FoldAscii(x) < FoldAscii(y); });
}

std::string HandshakeResponse::Header(std::string_view name) const {
  // The transparent comparator takes the view without building a string.
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

}  // namespace pc::interaction
