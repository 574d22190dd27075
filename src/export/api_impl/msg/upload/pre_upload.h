// Before a media message is queued, every local file it names becomes an object of the node's
// store: the thumbnail or cover as one part, main files in parts, a folder packed first. The
// returned object ids, providers, keys and checksums are written into the host message and the
// media-store entries move to the new ids. Progress is reported under the trimmed message id and
// forgotten when the pre-upload ends.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "compat/vymodel/message.h"
#include "export/api_impl/core/instance/core_instance.h"
#include "export/api_impl/msg/upload/cancel_signal.h"
#include "export/api_impl/msg/upload/media_seams.h"
#include "pkg/ccontext/context.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::msg_upload {

// Nothing to do without instance or message, or when nothing needs an upload. 50130 when the
// signal is already closed, 50102 without an access token; else the kind's upload.
errs::Error preUploadMessageMedia(const ccontext::ContextPtr& ctx, core::CoreInstance* inst, std::string_view tId,
                                  const std::shared_ptr<vymodel::Message>& msg, const CancelSignalPtr& cancel);

// What every file upload of one send shares.
struct SendUpload {
  ccontext::ContextPtr ctx;
  core::CoreInstance* inst = nullptr;
  std::string tId;
  std::string accessToken;
  std::string nodeId;
  std::shared_ptr<vymodel::Message> msg;
  CancelSignalPtr cancel;
  std::string progressKey;
};

errs::Error preUploadImageMessage(const SendUpload& u);
errs::Error preUploadSoundMessage(const SendUpload& u);
errs::Error preUploadVideoMessage(const SendUpload& u);
errs::Error preUploadFileMessage(const SendUpload& u);
errs::Error preUploadFolderMessage(const SendUpload& u);

struct UploadedFile {
  ObjectUploadResult result;
  int64_t size = 0;
};
// One local file: 50110 for a blank or remote path, 50126 when it is missing, progress 0 reported,
// 50130 when cancelled, then the object upload; its progress record is forgotten when it fails.
std::expected<UploadedFile, errs::Error> uploadLocalFileForSendWithPlan(const SendUpload& u, std::string_view path,
                                                                        PartPlanBuilder plan, bool singlePart,
                                                                        ProgressScope scope);

}  // namespace pc::api_impl::msg_upload
