/*
 * Forwards one history page request to SendJSONReqWaitResp under kReqIdPullMsg and returns its
 * result unchanged, so sending, waiting and filling `resp` all rest with that shared call.
 */
#include "internal/conversation_msg/inbound_storage.h"
#include "internal/conversation_msg/ws_pull.h"
#include "internal/interaction/request_sender.h"

namespace pc::conversation_msg {

errs::Error sendPullMsgOverLongConn(const std::shared_ptr<interaction::LongConnMgr>& mgr,
                                    const ccontext::ContextPtr& ctx, const api::PullMsgResultReq& req,
                                    api::PullMsgResultResp* resp) {
  return interaction::SendJSONReqWaitResp(mgr, ctx, req, kReqIdPullMsg, resp);
}

}  // namespace pc::conversation_msg
