/*
 * Builds the answers of the conversation detail and history routes, each wrapped in MessagingApi's
 * envelope. A detail request is counted, looked up by key, possibly held until enough others have
 * asked, then answered from a copy altered by the entry's mode. One mutex guards both the table
 * and the counts. History pages come from ServerMessages.
 */
#include "tools/devnode/messaging_routes.h"

#include "compat/vymodel/ids.h"
#include "tools/devnode/messaging_api.h"
#include "tools/jsonx/jsonx.h"

namespace pc::devnode {
namespace {

// The code a body that is not the route's request is refused with.
constexpr int64_t kBadRequestCode = 400;

NodeResponse RouteEnvelope(int64_t code, const std::string& msg, const std::string& data, int status = 200) {
  return NodeResponse::Json(status, MessagingApi::Envelope(code, msg, "", data));
}

}  // namespace

void ConversationDetails::Set(vymodel::ConvVO record, DetailAnswer answer) {
  ConvKey key = MakeConvKey(record.spaceId, record.convType, record.convId);
  std::lock_guard lk(mu_);
  records_[std::move(key)] = {std::move(record), std::move(answer)};
}

void ConversationDetails::Remove(const ConvKey& key) {
  std::lock_guard lk(mu_);
  records_.erase(key);
}

size_t ConversationDetails::Requests(const ConvKey& key) const {
  std::lock_guard lk(mu_);
  auto it = requests_.find(key);
  return it == requests_.end() ? 0 : it->second;
}

NodeResponse ConversationDetails::Answer(const NodeRequest& req) {
  vymodel::GetConversationDetailReq ask;
  if (jsonx::Read(req.body, ask)) return RouteEnvelope(kBadRequestCode, "bad request", "null");
  const ConvKey key = MakeConvKey(ask.spaceId, ask.convType, ask.convId);
  vymodel::ConvVO record;
  DetailAnswer answer;
  {
    std::unique_lock lk(mu_);
    // Counted before the lookup, so requests for unknown conversations show up in Requests() too.
    ++requests_[key];
    arrived_.notify_all();
    auto it = records_.find(key);
    if (it == records_.end()) return RouteEnvelope(0, "", "null");
    // Copied out because the wait below releases the lock, and Set or Remove may change the entry
    // meanwhile.
    std::tie(record, answer) = it->second;
    // The count includes this request and is not reset by Set. With holdUntilRequests 2 the first
    // caller waits for the second one's notify; 0 or 1 passes at once. After kHoldLimit the answer
    // goes out regardless.
    arrived_.wait_for(lk, kHoldLimit, [&] { return requests_[key] >= answer.holdUntilRequests; });
  }
  NodeResponse r;
  switch (answer.mode) {
    case DetailAnswer::Mode::Error:
      r = RouteEnvelope(answer.errCode, answer.errMsg, "null");
      break;
    case DetailAnswer::Mode::NullData:
      r = RouteEnvelope(0, "", "null");
      break;
    case DetailAnswer::Mode::OtherConvId:
      record.convId = "other-" + record.convId;
      r = RouteEnvelope(0, "", jsonx::Write(record));
      break;
    case DetailAnswer::Mode::TypeZero:
      record.convType = 0;
      r = RouteEnvelope(0, "", jsonx::Write(record));
      break;
    case DetailAnswer::Mode::Record:
      r = RouteEnvelope(0, "", jsonx::Write(record));
      break;
  }
  r.delay = answer.delay;
  return r;
}

NodeResponse PullPage(const ServerMessages& messages, const NodeRequest& req) {
  // Checked before the body is read, so even a malformed request gets the 500, as HTTP status and
  // as code.
  if (messages.pull_mode().http_failure) return RouteEnvelope(500, "history unavailable", "null", 500);
  api::PullMsgResultReq ask;
  if (jsonx::Read(req.body, ask)) return RouteEnvelope(kBadRequestCode, "bad request", "null");
  return RouteEnvelope(0, "", messages.PageJson(ask));
}

}  // namespace pc::devnode
