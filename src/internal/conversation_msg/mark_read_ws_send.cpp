/*
 * Sends one mark-as-read request over the long connection under ReqIdMarkRead and waits for the
 * reply, which lands in `resp`; the helper's error is returned unchanged.
 */
#include "internal/conversation_msg/read_marking.h"
#include "internal/interaction/request_sender.h"

namespace pc::conversation_msg {

errs::Error sendMarkReadOverLongConn(const std::shared_ptr<interaction::LongConnMgr>& mgr,
                                     const ccontext::ContextPtr& ctx, const markMsgsAsReadWSReq& req,
                                     markMsgsAsReadWSResp* resp) {
  return interaction::SendJSONReqWaitResp(mgr, ctx, req, interaction::ReqIdMarkRead, resp);
}

}  // namespace pc::conversation_msg
