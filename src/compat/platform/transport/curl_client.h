// One shared HTTPS client on libcurl: a share handle holding the connection cache, DNS cache and
// TLS sessions of every request made through it, so connections are reused across requests and
// threads. Peer verification is always on and TLS 1.2 is the minimum.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "compat/pki/tls_config.h"
#include "compat/platform/transport/call_ctx.h"
#include "compat/platform/transport/http_types.h"
#include "tools/errs/errs.h"

namespace pc::transport {

struct CurlClientOptions {
  std::chrono::milliseconds timeout{30000};  // whole request: connect, send, wait, read
  long max_connections = 32;                 // connections kept in the cache
  std::chrono::seconds idle_close{90};       // an idle connection older than this is not reused
  // Mutual TLS: trust only its CA and present its client certificate. Without it the system
  // trust store is used (or `trust_pem` when set) and no client certificate is offered.
  std::optional<pki::TLSClientConfig> mtls;
  std::string trust_pem;
  // Roots trusted besides the system store (only when neither `mtls` nor `trust_pem` is set).
  std::string extra_trust_pem;
  // When set, every request fails at once with this error (the TLS material could not be built).
  errs::Error setup_error;
};

class CurlClient {
 public:
  explicit CurlClient(CurlClientOptions options);
  ~CurlClient();
  CurlClient(const CurlClient&) = delete;
  CurlClient& operator=(const CurlClient&) = delete;

  // Sends one request and reads the whole answer. Failures are SendError values.
  std::expected<HttpResponse, errs::Error> Send(const CallCtx& ctx, const HttpRequest& req,
                                                ConnTrace* trace = nullptr) const;

 private:
  struct Shared;
  CurlClientOptions options_;
  std::unique_ptr<Shared> shared_;
};

}  // namespace pc::transport
