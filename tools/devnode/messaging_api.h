// The messaging HTTP API of the development node: mutual TLS on loopback; every POST is recorded
// and answered with a scripted envelope {errCode, errMsg, errDlt, data} (by default a success
// without data). Scripts cover the failures a client must survive: compressed answers, a foreign
// encoding, error statuses carrying envelopes, bodies that are no envelope, resets and delays.
// The conversation detail and history routes answer from the node's own tables.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/devnode/listener.h"
#include "tools/devnode/messaging_routes.h"
#include "tools/devnode/server_messages.h"
#include "tools/devnode/test_pki.h"

namespace pc::devnode {

struct EnvelopeAnswer {
  int64_t errCode = 0;
  std::string errMsg;
  std::string errDlt;
  std::string data = "null";  // raw JSON of the data value
  int status = 200;
  bool gzip = false;                    // body gzip-compressed, "Content-Encoding: gzip"
  std::optional<std::string> encoding;  // "Content-Encoding" sent as given; body left as it is
  std::optional<std::string> raw_body;  // sent instead of the envelope (a proxy page, garbage)
  int resets_before_answer = 0;         // the first N requests are read, then the connection reset
  std::chrono::milliseconds delay{0};   // answer only after this long (cut short by Stop)
};

class MessagingApi {
 public:
  explicit MessagingApi(TestPki pki, unsigned short port = 0);
  ~MessagingApi();

  bool Start(std::string* error = nullptr);
  void Stop();

  std::string url() const { return listener_->url(); }
  Listener& listener() { return *listener_; }
  RequestLog& log() { return listener_->log(); }
  // The per-conversation message log the history route pages through.
  ServerMessages& messages() { return *messages_; }
  std::shared_ptr<ServerMessages> shared_messages() const { return messages_; }
  // The records the conversation detail route answers from.
  ConversationDetails& details() { return details_; }

  // Answers POSTs to `path` (query ignored) with the scripted envelope.
  void Script(const std::string& path, EnvelopeAnswer answer);
  // The answer to one of the sign-in error codes (1501, 1504, 1506, ...) or any other.
  void ScriptError(const std::string& path, int64_t code, std::string msg, std::string dlt = {});
  // Pages of `items` by the request's pagination {pageNumber, showNumber}: data is
  // {<list_key>: [...page...], "total": <all>}.
  void ScriptPaged(const std::string& path, std::string list_key, std::vector<nlohmann::json> items);
  // A full page for every request, however far the client pages.
  void ScriptEndlessPages(const std::string& path, std::string list_key);
  void Remove(const std::string& path);

  static std::string Envelope(int64_t code, const std::string& msg, const std::string& dlt, const std::string& data);
  static std::string Gzip(const std::string& plain);

 private:
  std::shared_ptr<ServerMessages> messages_ = std::make_shared<ServerMessages>();
  ConversationDetails details_;
  std::unique_ptr<Listener> listener_;
};

}  // namespace pc::devnode
