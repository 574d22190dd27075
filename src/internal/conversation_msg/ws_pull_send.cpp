#include "internal/conversation_msg/ws_pull.h"

namespace pc::conversation_msg {

// Requests with an answer over the long connection are not part of this build yet.
errs::Error sendPullMsgOverLongConn(const std::shared_ptr<interaction::LongConnMgr>&, const ccontext::ContextPtr&,
                                    const api::PullMsgResultReq&, api::PullMsgResultResp*) {
  return errs::New("not connected");
}

}  // namespace pc::conversation_msg
