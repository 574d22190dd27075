// Answers to request frames of the long connection: a default handler per request identifier
// (send, pull, mark read, background state) and per-identifier queues of scripted answers.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/interaction/ws_envelope.h"
#include "tools/devnode/server_messages.h"
#include "tools/devnode/wss_script.h"

namespace pc::devnode {

// What a handler answers: code, text and Data of the answer frame.
struct Reply {
  int64_t errCode = 0;
  std::string errMsg{};
  std::string data{};
};

// The step is the scripted answer the request drew (defaults when none was scripted).
using RequestHandler = std::function<Reply(const interaction::GeneralWsReq& req, const AnswerStep& step)>;

// What the listener does with one request.
struct AnswerPlan {
  std::chrono::milliseconds delay{0};
  bool drop = false;                // drop the connection, answer nothing
  std::vector<std::string> frames;  // encoded answer frames, in order (empty: no answer)
  std::string hold{};               // sent once this name is released
};

class AnswerBook {
 public:
  explicit AnswerBook(std::shared_ptr<ServerMessages> messages);

  // Appends answers for the next requests with this identifier, one each, in order.
  void Script(int64_t req_id, std::vector<AnswerStep> steps);
  // Replaces the identifier's default handler (an empty one restores it).
  void SetHandler(int64_t req_id, RequestHandler handler);
  // The k-th request frame from now (k >= 1, any identifier) drops its connection unanswered.
  void DropAtRequest(size_t k);
  // The type number of the answer record in every answer stream; false (and unchanged) below 64,
  // the numbers the encoding keeps for its own types.
  bool SetTypeNumber(int64_t type_number);
  int64_t type_number() const;

  AnswerPlan Plan(const interaction::GeneralWsReq& req);

  // The default handlers.
  Reply SendMsg(const interaction::GeneralWsReq& req, const AnswerStep& step);
  Reply PullMsg(const interaction::GeneralWsReq& req) const;

 private:
  std::shared_ptr<ServerMessages> messages_;
  mutable std::mutex mu_;
  std::map<int64_t, std::deque<AnswerStep>> scripts_;
  std::map<int64_t, RequestHandler> handlers_;
  size_t drop_countdown_ = 0;
  int64_t type_number_ = interaction::kRequestTypeNumber;
};

}  // namespace pc::devnode
