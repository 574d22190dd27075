// A history page from the server: the HTTP route, with the long connection (1002) as fallback.
#include "internal/conversation_msg/conversation.h"
#include "internal/conversation_msg/ws_pull.h"
#include "pkg/api/routes.h"
#include "vylog/vylog.h"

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

Result<api::PullMsgResultResp> Conversation::pullMsgResultWithFallback(const ccontext::ContextPtr& ctx,
                                                                       const api::PullMsgResultReq& req) {
  auto resp = api::PullMsgResult.Invoke(ctx, req);
  if (resp) return resp;
  vylog::Warn(ctx.get(), "HTTP pull_msg_result failed, fallback WS wantUi", resp.error());
  return pullHistoryByWS(ctx, req);
}

}  // namespace pc::conversation_msg
