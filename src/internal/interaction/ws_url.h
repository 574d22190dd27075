// The long connection's address: the configured WebSocket address and the handshake URL built on it.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "compat/platform/query.h"
#include "tools/errs/errs.h"

namespace pc::interaction {

struct WsURL {
  std::string scheme;  // lower case: "wss" or "ws"
  std::string host;    // without the brackets of an IPv6 literal
  uint16_t port = 0;   // the scheme's default when the address names none
  bool explicitPort = false;
  std::string path;    // "/" when the address has none
  platform::Query query;

  // "host" or "host:port" as the Host header carries it.
  std::string HostHeader() const;
  // The path and the encoded query (keys in byte order).
  std::string Target() const;
  std::string String() const;
};

// Parses "ws[s]://host[:port][/path][?query][#fragment]"; the fragment is dropped. Query pairs whose
// escapes are malformed are left out, as are later values of a repeated key.
std::expected<WsURL, errs::Error> ParseWsURL(std::string_view address);

}  // namespace pc::interaction
