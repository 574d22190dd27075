// Small clients for the node's own tests. The long-connection client: TLS with or without the
// test client certificate, the upgrade with its full answer, request frames through the codec's
// client side and every message and control frame the node sends; each operation ends at a time
// limit. The HTTPS client: one POST with the test client certificate.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/interaction/ws_envelope.h"
#include "tools/devnode/node_http.h"
#include "tools/devnode/test_pki.h"

namespace pc::devnode_test {

using Limit = std::chrono::milliseconds;
inline constexpr Limit kLimit = std::chrono::seconds(20);

struct WsUpgrade {
  bool ok = false;  // 101 and a WebSocket connection
  int status = 0;   // the answer's status, when the node answered
  devnode::HeaderList headers;
  std::string body;   // a refusal's body as received
  std::string error;  // why the upgrade failed
  bool timed_out = false;
};

struct WsMessage {
  enum class Kind { Binary, Text, Closed, Failed, TimedOut };
  Kind kind = Kind::Failed;
  std::string bytes;
  uint16_t close_code = 0;  // Closed: the node's close code
  std::string error;        // Failed: the transport's error
};

class WsTestClient {
 public:
  explicit WsTestClient(const devnode::TestPki& pki, bool client_cert = true);
  ~WsTestClient();

  WsUpgrade Connect(unsigned short port, const std::string& target = "/", Limit limit = kLimit);

  bool Send(const interaction::GeneralWsReq& req);
  bool SendBinary(const std::string& bytes);
  bool Ping(const std::string& payload);
  bool Close(uint16_t code);

  WsMessage Read(Limit limit = kLimit);
  // Reads one message and decodes it with the codec's client side.
  std::optional<interaction::GeneralWsResp> ReadResponse(Limit limit = kLimit);

  // Control frames met while reading, in order.
  std::vector<std::string> PingsSeen() const;
  std::vector<std::string> PongsSeen() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

struct HttpAnswer {
  int status = 0;  // 0: no answer (the error says why)
  std::string body;
  std::string error;
};
HttpAnswer HttpsPost(const devnode::TestPki& pki, unsigned short port, const std::string& path,
                     const std::string& body);
HttpAnswer HttpsPost(const devnode::TestPki& pki, unsigned short port, const std::string& path,
                     const std::string& body, const devnode::HeaderList& headers);

}  // namespace pc::devnode_test
