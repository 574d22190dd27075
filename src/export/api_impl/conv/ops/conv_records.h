// The host parameter records of the receive-option and device-draft calls.
#pragma once

#include <cstdint>
#include <string>

#include "tools/jsonx/jsonx.h"

namespace pc::api_impl::conv_ops {

struct ConvRecvOptParams {
  std::string nodeId;
  std::string spaceId;
  int32_t convType = 0;
  std::string convId;
  int32_t recvOpt = 0;
  PC_JSONX_FIELDS(ConvRecvOptParams, PC_JX(nodeId), PC_JX(spaceId, jsonx::kOpt), PC_JX(convType), PC_JX(convId),
                  PC_JX(recvOpt))
};

// `draftTextMsg` is kept as the host wrote it; an empty text removes the draft.
struct ConvSetDraftOnlyPCParam {
  std::string nodeId;
  int32_t convType = 0;
  std::string convId;
  std::string draftTextMsg;
  PC_JSONX_FIELDS(ConvSetDraftOnlyPCParam, PC_JX(nodeId), PC_JX(convType), PC_JX(convId), PC_JX(draftTextMsg))
};

}  // namespace pc::api_impl::conv_ops
