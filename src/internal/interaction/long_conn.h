// The connection seam of the long-connection manager: one WebSocket connection that can be dialled
// again after it closed. Calls block until done; deadlines run on the connection's clock.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/ccontext/context.h"
#include "pkg/timer/clock.h"
#include "pkg/timer/timing_constant.h"
#include "tools/errs/errs.h"

namespace pc::interaction {

// Message kinds of RFC 6455.
inline constexpr int TextMessage = 1;
inline constexpr int BinaryMessage = 2;
inline constexpr int CloseMessage = 8;
inline constexpr int PingMessage = 9;
inline constexpr int PongMessage = 10;

// How long a dial may take from the TCP connect to the end of the upgrade.
inline constinit timer::TimingConstant kHandshakeTimeout{std::chrono::seconds(45)};

// Header names compare without regard to ASCII letter case.
struct HeaderNameLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};
using HandshakeHeaders = std::map<std::string, std::string, HeaderNameLess>;

// The server's answer to the upgrade request.
struct HandshakeResponse {
  int status = 0;
  HandshakeHeaders headers;
  // At most the first kRefusalBodyLimit bytes of the body of a refused upgrade.
  std::string body;
  // A missing header reads as empty text.
  std::string Header(std::string_view name) const;
};
inline constexpr size_t kRefusalBodyLimit = 1024;

struct DialResult {
  // Present whenever the server answered over HTTP, also when the upgrade was refused.
  std::optional<HandshakeResponse> response;
  errs::Error err;
};

struct ReadResult {
  int kind = 0;
  std::string data;
  errs::Error err;
};

// Handles the application data of a control frame that arrives while reading; an error fails the read.
using ControlHandler = std::function<errs::Error(std::string_view appData)>;

class LongConn {
 public:
  virtual ~LongConn() = default;

  // Closes the network connection at once, without a closing handshake. Any thread may call it.
  virtual errs::Error Close() = 0;
  // Dials `url` (wss). The dial ends early when `ctx` ends. On success the new connection replaces
  // the current one; on failure the current one is left as it was.
  virtual DialResult Dial(const ccontext::ContextPtr& ctx, std::string_view url) = 0;
  // No connection was ever made.
  virtual bool IsNil() const = 0;
  virtual std::string LocalAddr() const = 0;
  virtual ReadResult ReadMessage() = 0;
  // Pings are answered with a pong echoing their data whatever the handler does.
  virtual void SetPingHandler(ControlHandler handler) = 0;
  virtual void SetPongHandler(ControlHandler handler) = 0;
  // Reads must complete before now plus `d` on the connection's clock.
  virtual errs::Error SetReadDeadline(timer::Duration d) = 0;
  // A larger inbound message fails the read.
  virtual void SetReadLimit(int64_t bytes) = 0;
  // Writes must complete before now plus `d` on the connection's clock.
  virtual errs::Error SetWriteDeadline(timer::Duration d) = 0;
  virtual errs::Error WriteMessage(int kind, std::string_view data) = 0;
};
using LongConnPtr = std::shared_ptr<LongConn>;

}  // namespace pc::interaction
