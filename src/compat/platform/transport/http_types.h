// One HTTP exchange as the transport sees it.
#pragma once

#include <optional>
#include <string>

#include "compat/platform/transport/headers.h"

namespace pc::transport {

struct HttpRequest {
  std::string method = "GET";
  std::string url{};
  Headers headers{};
  std::optional<std::string> body{};  // none: nothing is sent
};

struct HttpResponse {
  long status = 0;
  Headers headers;
  std::string body;
};

// How the connection of one request was set up (times in milliseconds; 0 when the step did not run).
struct ConnTrace {
  bool reused = false;
  long dns_ms = 0;
  long connect_ms = 0;
  long tls_ms = 0;
  std::string remote_ip;
  long remote_port = 0;
};

}  // namespace pc::transport
