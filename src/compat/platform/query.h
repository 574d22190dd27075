// Query keys of an address and their standard form encoding.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace pc::platform {

// One value per key; setting a key replaces its earlier value.
using Query = std::map<std::string, std::string>;

// Escapes a query component: unreserved bytes stay, a blank becomes "+", the rest %XX.
std::string QueryEscape(std::string_view s);
// "k=v&k2=v2" sorted by key, each side escaped.
std::string EncodeQuery(const Query& q);

// The text with the secrets of its addresses replaced by "***", for log lines: the query values of
// the sensitive keys and the signature of a signed address (logutil::MaskAddressSecrets).
// Everything else is kept as it stands.
std::string MaskURLSecrets(std::string_view url);

}  // namespace pc::platform
