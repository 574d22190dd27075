// Log-store endpoints as the node-search service gives them ("host", "host:port",
// "https://host[:port]"), in the two forms the shipper needs.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "tools/errs/errs.h"

namespace pc::clientlogsts {

// "host:port" to connect to: white space trimmed, "https://" assumed without a scheme, the URL's
// host (or its path when the host is empty), ":443" added when no port is given.
// Errors: "empty endpoint", "no host in endpoint %q", or the URL parse failure.
std::expected<std::string, errs::Error> endpointHostPort(std::string_view endpoint);

// The endpoint without surrounding white space and without a leading "https://" and then "http://".
std::string normalizeEndpoint(std::string_view endpoint);

// "host:port" → host and port; a bracketed IPv6 host loses its brackets.
struct HostPort {
  std::string host;
  std::string port;
};
std::expected<HostPort, errs::Error> SplitHostPort(std::string_view host_port);

}  // namespace pc::clientlogsts
