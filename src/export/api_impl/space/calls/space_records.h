// The host parameter records of the space calls.
#pragma once

#include <cstdint>
#include <string>

#include "tools/jsonx/jsonx.h"

namespace pc::api_impl::space_calls {

struct SpaceDisplayListParam {
  int64_t pageNum = 0;
  int64_t pageSize = 0;
  PC_JSONX_FIELDS(SpaceDisplayListParam, PC_JX(pageNum), PC_JX(pageSize))
};

struct SpaceNodeProfileParam {
  int32_t queryType = 0;
  std::string spaceId;
  std::string keyword;
  PC_JSONX_FIELDS(SpaceNodeProfileParam, PC_JX(queryType), PC_JX(spaceId), PC_JX(keyword))
};

// SpaceApply; SpaceQuit and SpaceRemove read only `spaceId`.
struct SpaceApplyParam {
  std::string spaceId;
  std::string applyMsg;
  int32_t sourceType = 0;
  PC_JSONX_FIELDS(SpaceApplyParam, PC_JX(spaceId), PC_JX(applyMsg), PC_JX(sourceType))
};

struct SpaceApplyListParam {
  std::string spaceId;
  std::string lastCursor;
  int64_t limit = 0;
  PC_JSONX_FIELDS(SpaceApplyListParam, PC_JX(spaceId), PC_JX(lastCursor), PC_JX(limit))
};

struct SpaceApplyRespondParam {
  std::string spaceId;
  std::string accountId;
  bool agree = false;
  PC_JSONX_FIELDS(SpaceApplyRespondParam, PC_JX(spaceId), PC_JX(accountId), PC_JX(agree))
};

// `nodeId` is accepted and never used: the request names the instance's selected node.
struct SpaceInviteResetParam {
  std::string spaceId;
  std::string nodeId;
  std::string qrCodeId;
  PC_JSONX_FIELDS(SpaceInviteResetParam, PC_JX(spaceId), PC_JX(nodeId), PC_JX(qrCodeId))
};

// SpaceActivate; SpaceRedeemGet sends only `redeemCode`.
struct SpaceActivateParam {
  int32_t activeType = 0;
  std::string spaceId;
  std::string redeemCode;
  PC_JSONX_FIELDS(SpaceActivateParam, PC_JX(activeType), PC_JX(spaceId), PC_JX(redeemCode))
};

}  // namespace pc::api_impl::space_calls
