/*
 * Supplies the sender used when the options bring none, carrying the user and the background flag
 * over the long connection.
 */
#include "omb_rix_sdk/background_report.h"

#include "internal/interaction/request_sender.h"
#include "protocol/sdkws/sdkws.h"

namespace pc::omb_rix_sdk {

SendBackgroundReportFn DefaultSendBackgroundReport() {
  // Captures nothing, so the returned function depends only on its arguments and can be called
  // repeatedly.
  return [](const interaction::LongConnMgrPtr& mgr, const ccontext::ContextPtr& ctx, const std::string& userID,
            bool isBackground) -> errs::Error {
    protocol::sdkws::SetAppBackgroundStatusReq req;
    req.UserID = userID;
    req.IsBackground = isBackground;
    protocol::sdkws::SetAppBackgroundStatusResp resp;
    return interaction::SendReqWaitResp(mgr, ctx, req, interaction::ReqIdSetBackground, resp);
  };
}

}  // namespace pc::omb_rix_sdk
