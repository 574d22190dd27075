// The history page over the long connection: the fallback when the HTTP route fails.
#include "internal/conversation_msg/conversation.h"
#include "internal/conversation_msg/ws_pull.h"

namespace pc::conversation_msg {

Result<api::PullMsgResultResp> Conversation::pullHistoryByWS(const ccontext::ContextPtr& ctx,
                                                             const api::PullMsgResultReq& req) {
  if (!longConnMgr_) return std::unexpected(errs::New("not connected"));
  // The request's write retries could keep a catch-up waiting for minutes; a page has its own limit.
  auto [pullCtx, cancel] = ccontext::WithTimeout(ctx, kWsPullDeadline, clock_);
  api::PullMsgResultResp resp;
  errs::Error err = sendPullMsgOverLongConn(longConnMgr_, pullCtx, req, &resp);
  cancel();
  if (err) return std::unexpected(err);
  return resp;
}

}  // namespace pc::conversation_msg
