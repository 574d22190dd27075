// A web server on loopback that answers any request with what it received, for the host-directed
// requests: one plain HTTP port and two HTTPS ports (server certificate of the test CA, no client
// certificate asked). Paths:
//   /status/<n>            answers status n with the body "status <n>"
//   /redirect/same         302 to /echo/same on the same port
//   /redirect/port         302 to /echo/port on the second HTTPS port (same host, another port)
//   /redirect/scheme       302 to an ftp address
//   /redirect/downgrade    302 to /echo/down on the plain HTTP port
//   /redirect/chain/<n>    n redirects on the same port, then the echo
//   /stall                 the head of a 100-byte answer, then nothing until the listener stops
//   /big/<n>               200 with n bytes of "b"
//   anything else          200, {"method","target","headers":{lower-case name: value},"body"}
// Every request is recorded, with the port it reached.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/devnode/node_http.h"
#include "tools/devnode/test_pki.h"

namespace pc::devnode {

struct EchoRequest {
  std::string url;  // the base of the port it reached ("https://127.0.0.1:<port>")
  std::string method;
  std::string target;
  std::string path;
  HeaderList headers;
  std::string body;

  std::optional<std::string> Header(std::string_view name) const { return FindHeader(headers, name); }
};

class EchoListener {
 public:
  explicit EchoListener(const TestPki& pki);
  ~EchoListener();
  EchoListener(const EchoListener&) = delete;
  EchoListener& operator=(const EchoListener&) = delete;

  bool Start(std::string* error = nullptr);
  void Stop();

  std::string httpUrl() const;        // "http://127.0.0.1:<port>"
  std::string httpsUrl() const;       // "https://127.0.0.1:<port>"
  std::string otherHttpsUrl() const;  // the second HTTPS port

  std::vector<EchoRequest> Requests() const;
  // The requests of one path, in order.
  std::vector<EchoRequest> RequestsOf(const std::string& path) const;
  void Clear();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pc::devnode
