// The host's calls on the file of one message element: make it available locally (downloading it
// when needed, optionally saving a copy where the user chose), copy it where the host says, cancel
// a running download, and cancel the upload of a message being sent.
#pragma once

#include <string>

#include "export/api_impl/core/instance/core.h"
#include "export/api_impl/msg/progress/progress_calls.h"
#include "export/api_intf/rlt_callback.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::msg_transfer {

void MsgDownloadElem(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb);
void MsgCopyFile(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb);
void MsgCancelDownload(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb);
void MsgCancelUpload(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb);

// After a cancel: the stored copy of a message that never went out is deleted. Sent, deleted and
// revoked copies stay; a copy still "sending" goes only when the cancel stopped its running send
// (`stoppedRunningSend`), since otherwise it is already queued with the engine. A failed lookup or a
// message that is not stored is no error.
errs::Error deleteSendingMessageOnCancelUpload(core::Core& c, const std::string& tId,
                                               const msg_progress::MsgIdSyncParam& p, bool stoppedRunningSend);

}  // namespace pc::api_impl::msg_transfer
