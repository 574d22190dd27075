// Whether a scanned address is one of the system's QR addresses, and the code it carries.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace pc::api_impl::invite_links {

// An address split the way web addresses are: the decoded path and the query's pairs in order
// (names and values decoded, "+" read as a blank; pairs that do not decode are left out).
struct SplitAddress {
  std::string path;
  std::vector<std::pair<std::string, std::string>> query;
};
// None for text that is no address: control characters, a broken percent escape in the path, or a
// colon before any scheme.
std::optional<SplitAddress> splitAddress(std::string_view address);

// The address in the host's parameters: the trimmed text; a JSON text (trimmed) when it decodes as
// one; else the trimmed `url` of a JSON object; else the text itself.
std::string qrAddressFromParams(std::string_view params);

// {"valid": bool[, "qrCode": code]}: valid when the query has a non-empty "qrCode" (else
// "qr_code") or, without one, when the path contains "qr".
nlohmann::ordered_json checkQrcodeUrl(std::string_view params);

}  // namespace pc::api_impl::invite_links
