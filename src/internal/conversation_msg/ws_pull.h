// The history page over the long connection, as one request and its answer.
#pragma once

#include <memory>

#include "pkg/api/records.h"
#include "pkg/ccontext/context.h"
#include "tools/errs/errs.h"

namespace pc::interaction {
class LongConnMgr;
}

namespace pc::conversation_msg {

// Sends `req` as JSON with request identifier kReqIdPullMsg and reads the answer into `resp`;
// returns when the answer arrives or `ctx` ends.
errs::Error sendPullMsgOverLongConn(const std::shared_ptr<interaction::LongConnMgr>& mgr,
                                    const ccontext::ContextPtr& ctx, const api::PullMsgResultReq& req,
                                    api::PullMsgResultResp* resp);

}  // namespace pc::conversation_msg
