/*
 * Fills one table with the four asynchronous transfer calls and another with the three synchronous
 * progress questions, then hands both to the core. Until Install has run, the core has not been
 * given these functions, so it must come before the first such call.
 */
#include "export/api_impl/msg/transfer/install.h"

#include "export/api_impl/core/instance/message_calls.h"
#include "export/api_impl/core/instance/message_sync_calls.h"
#include "export/api_impl/msg/progress/progress_calls.h"
#include "export/api_impl/msg/transfer/transfer_calls.h"

namespace pc::api_impl::msg_transfer {

void Install() {
  core::TransferCalls calls;
  calls.msgDownloadElem = &MsgDownloadElem;
  calls.msgCopyFile = &MsgCopyFile;
  calls.msgCancelDownload = &MsgCancelDownload;
  calls.msgCancelUpload = &MsgCancelUpload;
  core::SetTransferCalls(std::move(calls));

  core::ProgressSyncCalls progress;
  progress.msgGetUploadProgress = &msg_progress::MsgGetUploadProgressSync;
  progress.msgGetDownLoadProgress = &msg_progress::MsgGetDownLoadProgressSync;
  progress.msgGetIsSavingAs = &msg_progress::MsgGetIsSavingAsSync;
  core::SetProgressSyncCalls(progress);
}

}  // namespace pc::api_impl::msg_transfer
