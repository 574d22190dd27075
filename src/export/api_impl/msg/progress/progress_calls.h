// The host's synchronous transfer questions: the upload and download figures of one message element
// and whether it is being saved where the user chose.
#pragma once

#include <cstdint>
#include <string>

#include "export/api_impl/core/instance/core.h"
#include "tools/jsonx/jsonx.h"

namespace pc::api_impl::msg_progress {

struct MsgProgressQueryParam {
  std::string nodeId;
  std::string convId;
  int32_t convType = 0;
  std::string msgId;
  int16_t elemType = 0;
  int16_t elemSubType = 0;
  PC_JSONX_FIELDS(MsgProgressQueryParam, PC_JX(nodeId), PC_JX(convId), PC_JX(convType), PC_JX(msgId),
                  PC_JX(elemType), PC_JX(elemSubType))
};

// Parameters that name one message (also of the upload cancel).
struct MsgIdSyncParam {
  std::string msgId;
  int32_t convType = 0;
  std::string convId;
  PC_JSONX_FIELDS(MsgIdSyncParam, PC_JX(msgId), PC_JX(convType), PC_JX(convId))
};

// The upload record of the trimmed message id (where uploads are kept).
std::string MsgGetUploadProgressSync(core::Core& c, const std::string& params, const std::string& tId);
std::string MsgGetDownLoadProgressSync(core::Core& c, const std::string& params, const std::string& tId);
std::string MsgGetIsSavingAsSync(core::Core& c, const std::string& params, const std::string& tId);

}  // namespace pc::api_impl::msg_progress
