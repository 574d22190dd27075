/*
 * Decides what the node does with each request on a long connection: answer, delay, stay silent or
 * drop. Plan takes the next scripted step for the request's identifier, gets a reply from a test's
 * handler or the built-in one, lets the step override parts of it and encodes the frames. It only
 * describes the outcome; the caller carries it out. Scripts, handlers, the drop countdown and the
 * type number are guarded by mu_, while messages_ is used outside that lock.
 */
#include "tools/devnode/wss_answers.h"

#include "tools/frame_server/server_frame.h"
#include "protocol/msg/msg.h"
#include "tools/frame_server/server_frame.h"
#include "tools/jsonx/jsonx.h"

namespace pc::devnode {
namespace {

// The code a send or pull with an unreadable payload is refused with.
constexpr int64_t kBadPayloadCode = 400;
// Typing signals: answered, never filed (they are sent with history off).
constexpr int32_t kTypingContentType = 113;

}  // namespace

AnswerBook::AnswerBook(std::shared_ptr<ServerMessages> messages) : messages_(std::move(messages)) {}

void AnswerBook::Script(int64_t req_id, std::vector<AnswerStep> steps) {
  std::lock_guard lk(mu_);
  auto& q = scripts_[req_id];
  // Appends to what is still queued: scripting a and b, then c, plays a, b, c.
  for (auto& s : steps) q.push_back(std::move(s));
}

void AnswerBook::SetHandler(int64_t req_id, RequestHandler handler) {
  std::lock_guard lk(mu_);
  if (handler) {
    handlers_[req_id] = std::move(handler);
  } else {
    handlers_.erase(req_id);
  }
}

void AnswerBook::DropAtRequest(size_t k) {
  std::lock_guard lk(mu_);
  // Counts requests of any identifier: 1 drops the next one, 3 the third from now, and 0 disarms
  // the countdown.
  drop_countdown_ = k;
}

bool AnswerBook::SetTypeNumber(int64_t type_number) {
  // A rejected number leaves the current one in place.
  if (type_number < interaction::kRequestTypeNumber) return false;
  std::lock_guard lk(mu_);
  type_number_ = type_number;
  return true;
}

int64_t AnswerBook::type_number() const {
  std::lock_guard lk(mu_);
  return type_number_;
}

AnswerPlan AnswerBook::Plan(const interaction::GeneralWsReq& req) {
  AnswerStep step;
  RequestHandler handler;
  int64_t type_number = 0;
  bool drop_now = false;
  {
    std::lock_guard lk(mu_);
    // The first test keeps a disarmed countdown at 0, as decrementing an unsigned 0 would wrap
    // around.
    if (drop_countdown_ > 0 && --drop_countdown_ == 0) drop_now = true;
    auto q = scripts_.find(req.ReqIdentifier);
    if (q != scripts_.end() && !q->second.empty()) {
      step = std::move(q->second.front());
      q->second.pop_front();
    }
    auto h = handlers_.find(req.ReqIdentifier);
    // Copied so that it runs after the lock is released; a handler may then call Script or
    // SetHandler on this book without deadlocking.
    if (h != handlers_.end()) handler = h->second;
    type_number = type_number_;
  }
  AnswerPlan plan;
  plan.delay = step.delay;
  plan.hold = step.hold;
  // Comes before any handling, so a message dropped here is not filed, though its scripted step
  // has been used up.
  if (drop_now || step.drop) {
    plan.drop = true;
    return plan;
  }
  // Also unhandled and unfiled, but the connection stays open and the plan carries no frames.
  if (step.never) return plan;

  Reply reply;
  // A handler takes the place of the built-in answer, and it can also serve identifiers that the
  // switch below leaves unanswered.
  if (handler) {
    reply = handler(req, step);
  } else {
    switch (req.ReqIdentifier) {
      case interaction::ReqIdSendMsg:
        reply = SendMsg(req, step);
        break;
      case interaction::ReqIdPullMsg:
        reply = PullMsg(req);
        break;
      case interaction::ReqIdMarkRead:
        reply.data = R"({"ok":true})";
        break;
      case interaction::ReqIdSetBackground:
        break;
      default:
        return plan;  // a server does not answer what it does not know
    }
  }
  // The request has taken effect, so a sent message is already filed, yet the client gets no
  // answer and cannot tell this from a message that was lost.
  if (step.dropAfterHandling) {
    plan.drop = true;
    return plan;
  }
  interaction::GeneralWsResp resp;
  resp.ReqIdentifier = req.ReqIdentifier;
  // A scripted error code brings its own message with it; the reply's text is not mixed in.
  resp.ErrCode = step.errCode != 0 ? step.errCode : reply.errCode;
  resp.ErrMsg = step.errCode != 0 ? step.errMsg : reply.errMsg;
  // Echoes the request's values, by which an answer can be matched to its request, unless the step
  // supplies others.
  resp.MsgIncr = step.msgIncr.value_or(req.MsgIncr);
  resp.OperationID = step.operationID.value_or(req.OperationID);
  resp.SpaceId = req.SpaceId;
  resp.Data = step.data.value_or(reply.data);
  auto frame = interaction::EncodeResponseFrame(resp, type_number);
  if (!frame) return plan;
  // Zero or negative copies still send one frame; 3 sends the same answer three times.
  for (int i = 0; i < std::max(step.copies, 1); ++i) plan.frames.push_back(*frame);
  return plan;
}

Reply AnswerBook::SendMsg(const interaction::GeneralWsReq& req, const AnswerStep& step) {
  protocol::sdkws::MsgData msg;
  if (protocol::Unmarshal(req.Data, msg)) return {kBadPayloadCode, "payload is not a MsgData", {}};
  const ConvKey key = SenderConvKey(msg, req.SpaceId);
  msg.ServerMsgID = "srv-" + std::to_string(messages_->NextSerial());
  msg.SendTime = messages_->NowMs();
  if (msg.SpaceId.empty()) msg.SpaceId = key.space;
  // A typing signal still gets a server id and a send time, but takes no sequence, so it leaves no
  // gap between the filed messages.
  if (msg.ContentType != kTypingContentType) {
    // The conversation's next sequence, which is also the message's display sequence, as the node
    // files every other message.
    msg.TSeq = messages_->TakeSeq(key);
    msg.UiSeq = msg.TSeq;
    // Raises a lower status and keeps a higher one: 1 becomes 2, while 3 stays 3.
    if (msg.Status < 2) msg.Status = 2;
    // Append's result replaces msg, so the answer below reports the message as Append returned it.
    msg = messages_->Append(key, std::move(msg));
  }

  protocol::msg::SendMsgResp resp;
  resp.ServerMsgID = msg.ServerMsgID;
  resp.ClientMsgID = msg.ClientMsgID;
  resp.SendTime = msg.SendTime;
  resp.SpaceId = msg.SpaceId;
  if (step.modify) resp.Modify = *step.modify;
  auto bytes = protocol::Marshal(resp);
  if (!bytes) return {kBadPayloadCode, "answer does not encode", {}};
  return {0, {}, std::move(*bytes)};
}

Reply AnswerBook::PullMsg(const interaction::GeneralWsReq& req) const {
  api::PullMsgResultReq pull;
  if (jsonx::Read(req.Data, pull)) return {kBadPayloadCode, "payload is not a pull request", {}};
  return {0, {}, messages_->PageJson(pull)};
}

}  // namespace pc::devnode
