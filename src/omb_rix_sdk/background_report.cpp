#include "omb_rix_sdk/background_report.h"

#include "protocol/sdkws/sdkws.h"

namespace pc::omb_rix_sdk {

SendBackgroundReportFn DefaultSendBackgroundReport() {
  return [](const interaction::LongConnMgrPtr&, const ccontext::ContextPtr&, const std::string& userID,
            bool isBackground) -> errs::Error {
    protocol::sdkws::SetAppBackgroundStatusReq req;
    req.UserID = userID;
    req.IsBackground = isBackground;
    // Requests over the long connection arrive with the write pump; until then nothing is sent.
    return errs::New("send channel closed");
  };
}

}  // namespace pc::omb_rix_sdk
