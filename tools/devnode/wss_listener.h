// The long-connection listener of the development node: WebSocket over TLS on 127.0.0.1 with a
// client certificate of the test CA required. Each upgrade attempt is captured and answered from
// a script (accept with the clock headers, refuse, reset, hang); request frames go through the
// frame codec's server side and are answered by an `AnswerBook`; tests push messages, send
// malformed and control frames, drop connections and wait on the `WssLog`.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/devnode/push_plan.h"
#include "tools/devnode/server_messages.h"
#include "tools/devnode/wss_answers.h"
#include "tools/devnode/wss_log.h"
#include "tools/devnode/wss_script.h"

namespace pc::devnode {

struct WssListenerConfig {
  std::string server_cert_pem{};  // chain, leaf first
  std::string server_key_pem{};
  std::string client_ca_pem{};  // a client certificate of this CA is required
  unsigned short port = 0;
  std::shared_ptr<ServerMessages> messages{};  // shared with the messaging API; made when absent
};

class WssListener {
 public:
  explicit WssListener(WssListenerConfig config);
  ~WssListener();
  WssListener(const WssListener&) = delete;
  WssListener& operator=(const WssListener&) = delete;

  bool Start(std::string* error = nullptr);
  void Stop();

  unsigned short port() const;
  std::string url() const;  // "wss://127.0.0.1:<port>"
  WssLog& log() { return log_; }
  AnswerBook& answers() { return answers_; }
  ServerMessages& messages() { return *messages_; }

  // Outcomes for the next upgrade attempts, one each, in order; then attempts are accepted.
  void ScriptHandshakes(std::vector<HandshakeStep> steps);
  // The node's clock for "sRecvMs"/"sSendMs": the wall clock shifted by the offset.
  void SetClockOffset(std::chrono::milliseconds offset);
  // When set, an attempt is accepted only when its "atk" equals the token the function returns
  // now (e.g. the platform's current access token); any other is refused with errCode 1501.
  void RequireToken(std::function<std::string()> current_token);
  // Whether a client's ping is answered with a pong (on by default).
  void SetAutoPong(bool on);
  // Closed: the port refuses connections until it is opened again (the same port number).
  bool SetPortClosed(bool closed);

  // Sends every answer waiting under `name` (AnswerStep::Held); returns how many there were. A
  // request held under the name later waits for the next release.
  size_t ReleaseHeld(const std::string& name);
  // Answers held under `name` and not released yet.
  size_t HeldCount(const std::string& name) const;

  // Upgraded connections that are still open, oldest first. `conn` 0 below means the newest.
  std::vector<uint64_t> OpenConnections() const;

  // Each returns false when there is no such open connection (or the push cannot be built).
  bool Push(const PushPlan& push, uint64_t conn = 0);
  // The push is built and sent once `delay` has passed (if the connection is still open then).
  bool PushLater(const PushPlan& push, std::chrono::milliseconds delay, uint64_t conn = 0);
  // `count` pushes of one message each, spread evenly over `over`; every message is `each` with
  // the conversation's next sequence and fresh identifiers.
  bool Burst(const PushPlan& each, int count, std::chrono::milliseconds over, uint64_t conn = 0);
  bool SendEnvelope(const interaction::GeneralWsResp& resp, std::optional<int64_t> type_number = std::nullopt,
                    uint64_t conn = 0);
  // The envelope is sent once `delay` has passed (if the connection is still open then).
  bool SendEnvelopeLater(const interaction::GeneralWsResp& resp, std::chrono::milliseconds delay, uint64_t conn = 0);
  bool SendMalformed(Malformed kind, uint64_t conn = 0);
  // A platform notice (2006) built from its description.
  bool PushNotice(const NoticePlan& notice, uint64_t conn = 0);
  bool SendBinary(std::string bytes, uint64_t conn = 0);
  bool SendText(std::string text, uint64_t conn = 0);
  bool SendPing(std::string payload, uint64_t conn = 0);
  // A close frame; the TCP connection ends after the client's close reply.
  bool SendClose(uint16_t code, std::string reason = {}, uint64_t conn = 0);
  // TCP closed at once, without a close frame.
  bool Drop(uint64_t conn = 0);

 private:
  struct Impl;
  std::shared_ptr<ServerMessages> messages_;
  WssLog log_;
  AnswerBook answers_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pc::devnode
