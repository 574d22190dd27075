/*
 * Builds the query text of an address by escaping each key and value and joining the pairs, and
 * hands log masking to logutil.
 */
#include "compat/platform/query.h"

#include "compat/logutil/address_secrets.h"

namespace pc::platform {

std::string QueryEscape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  // The byte must be unsigned, or one above 0x7F would give a negative table index. 0xC3 becomes
  // "%C3": high half 12, low half 3.
  for (unsigned char c : s) {
    bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_' || c == '.' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::string EncodeQuery(const Query& q) {
  std::string out;
  // The order is that of the raw keys, before escaping; an empty value still gives "k=".
  for (const auto& [k, v] : q) {
    if (!out.empty()) out += '&';
    out += QueryEscape(k);
    out += '=';
    out += QueryEscape(v);
  }
  return out;
}

std::string MaskURLSecrets(std::string_view url) { return logutil::WithAddressSecretsMasked(url); }

}  // namespace pc::platform
