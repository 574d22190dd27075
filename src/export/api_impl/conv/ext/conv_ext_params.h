// The host parameter records of the conversation settings calls.
#pragma once

#include <cstdint>
#include <string>

#include "tools/jsonx/jsonx.h"

namespace pc::api_impl::conv_ext {

// Only spaceId is marked optional; left out, it stays empty and settingsKey uses the space the
// task works in. Whatever nodeId the host sends is replaced by the selected node after parsing.
struct SetConvAutoDelMsgParam {
  std::string nodeId;
  std::string spaceId;
  int32_t convType = 0;
  std::string convId;
  int32_t maintainDay = 0;
  PC_JSONX_FIELDS(SetConvAutoDelMsgParam, PC_JX(nodeId), PC_JX(spaceId, jsonx::kOpt), PC_JX(convType), PC_JX(convId),
                  PC_JX(maintainDay))
};

// The false is just the value before parsing; a record that has no "showBanner" key is reported as
// true.
struct SetConvAutoDelMsgBannerParam {
  std::string nodeId;
  std::string spaceId;
  int32_t convType = 0;
  std::string convId;
  bool showBanner = false;
  PC_JSONX_FIELDS(SetConvAutoDelMsgBannerParam, PC_JX(nodeId), PC_JX(spaceId, jsonx::kOpt), PC_JX(convType),
                  PC_JX(convId), PC_JX(showBanner))
};

struct ConvScreenshotSwitchParam {
  std::string nodeId;
  std::string spaceId;
  int32_t convType = 0;
  std::string convId;
  bool screenshot = false;
  PC_JSONX_FIELDS(ConvScreenshotSwitchParam, PC_JX(nodeId), PC_JX(spaceId, jsonx::kOpt), PC_JX(convType),
                  PC_JX(convId), PC_JX(screenshot))
};

// For a group, targetAccountId must not be blank; other types are answered before it is checked.
struct ConvGetAvatarMoreOptParam {
  std::string nodeId;
  std::string spaceId;
  int32_t convType = 0;
  std::string convId;
  std::string targetAccountId;
  PC_JSONX_FIELDS(ConvGetAvatarMoreOptParam, PC_JX(nodeId), PC_JX(spaceId, jsonx::kOpt), PC_JX(convType),
                  PC_JX(convId), PC_JX(targetAccountId))
};

// Carries no spaceId, because the draft is saved through the engine by type and id and needs no
// record key.
struct ConvSetDraftParam {
  std::string nodeId;
  int32_t convType = 0;
  std::string convId;
  std::string draftTextMsg;
  PC_JSONX_FIELDS(ConvSetDraftParam, PC_JX(nodeId), PC_JX(convType), PC_JX(convId), PC_JX(draftTextMsg))
};

// Without a convType, decodeExtParams settles only the node here.
struct ConvRecentActiveParam {
  std::string nodeId;
  PC_JSONX_FIELDS(ConvRecentActiveParam, PC_JX(nodeId))
};

}  // namespace pc::api_impl::conv_ext
