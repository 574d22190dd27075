// Parameter records of the message operations that have no shared model.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "compat/vymodel/message.h"
#include "tools/jsonx/jsonx.h"

namespace pc::api_impl::msg_ops {

// A null entry of a message list is skipped.
using MessageList = std::vector<std::optional<vymodel::Message>>;

struct MsgForceRevokeParam {
  std::string spaceId;
  int32_t convType = 0;  // 0: each message's own type
  MessageList msgs;
  PC_JSONX_FIELDS(MsgForceRevokeParam, PC_JX(spaceId, jsonx::kOpt), PC_JX(convType), PC_JX(msgs))
};

struct MsgSendReadReceiptsParam {
  std::string spaceId;
  int32_t convType = 0;  // 0: each message's own type
  MessageList msgs;
  PC_JSONX_FIELDS(MsgSendReadReceiptsParam, PC_JX(spaceId, jsonx::kOpt), PC_JX(convType), PC_JX(msgs))
};

struct FolderParam {
  std::string folderPath;
  PC_JSONX_FIELDS(FolderParam, PC_JX(folderPath))
};

}  // namespace pc::api_impl::msg_ops
