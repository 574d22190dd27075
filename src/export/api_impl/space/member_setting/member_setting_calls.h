// The host calls on the own member settings of a space (friend adding, notification switch) and on
// the profile of another member. Each runs on a worker task with the call's space bound (50110
// when the parameters name none) and answers exactly once.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "export/api_impl/core/instance/core.h"
#include "export/api_intf/rlt_callback.h"
#include "tools/errs/errs.h"
#include "tools/jsonx/jsonx.h"

namespace pc::api_impl::space_member_setting {

struct SpaceApplyFrdCfgParam {
  std::string nodeId;
  std::string spaceId;
  PC_JSONX_FIELDS(SpaceApplyFrdCfgParam, PC_JX(nodeId, jsonx::kOpt), PC_JX(spaceId, jsonx::kOpt))
};

struct SpaceModifyApplyFrdCfgParam {
  std::string nodeId;
  std::string spaceId;
  nlohmann::json params;
  PC_JSONX_FIELDS(SpaceModifyApplyFrdCfgParam, PC_JX(nodeId, jsonx::kOpt), PC_JX(spaceId, jsonx::kOpt),
                  PC_JX(params, jsonx::kOpt))
};

struct SpaceNoticeSwitchParam {
  std::string spaceId;
  std::optional<bool> value;
  std::optional<bool> open;
  PC_JSONX_FIELDS(SpaceNoticeSwitchParam, PC_JX(spaceId, jsonx::kOpt), PC_JX(value, jsonx::kOpt),
                  PC_JX(open, jsonx::kOpt))
};

struct SpaceMemberProfileParam {
  std::string nodeId;
  std::string spaceId;
  std::string accountId;
  std::string groupId;
  int32_t fromBiz = 0;
  std::string applyId;
  int32_t applyType = 0;
  PC_JSONX_FIELDS(SpaceMemberProfileParam, PC_JX(nodeId, jsonx::kOpt), PC_JX(spaceId, jsonx::kOpt),
                  PC_JX(accountId, jsonx::kOpt), PC_JX(groupId, jsonx::kOpt), PC_JX(fromBiz, jsonx::kOpt),
                  PC_JX(applyId, jsonx::kOpt), PC_JX(applyType, jsonx::kOpt))
};

// The switch value asked for: `open` when the parameters hold it, else `value`; 50110 for blank
// parameters or neither key, the decoding error for parameters that do not decode.
std::expected<bool, errs::Error> parseNoticeSwitchOpenParam(std::string_view params);

// {"nodeId", "config": {"addByFriendQrCode", "friendAddVerify"}} of the call's space.
void SpaceGetApplyFrdCfg(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb);
// Sends `allowAddByInviteCode` from params.addByFriendQrCode; once accepted, patches the cached
// setting. {"ok":true}.
void SpaceModifyApplyFrdCfg(core::Core& c, const std::string& params, const std::string& tId,
                            api_intf::RltCallbackPtr cb);
// {"value": switch} of this client's platform in the call's space.
void SpaceGetMemberNoticeSwitchOpen(core::Core& c, const std::string& params, const std::string& tId,
                                    api_intf::RltCallbackPtr cb);
// Sends the platform's switch; once accepted, patches the cached setting. {"ok":true}.
void SpaceSetMemberNoticeSwitchOpen(core::Core& c, const std::string& params, const std::string& tId,
                                    api_intf::RltCallbackPtr cb);
// The member's profile from the platform, pushed into the local copies that show the account.
void SpaceGetMemberProfileInfo(core::Core& c, const std::string& params, const std::string& tId,
                               api_intf::RltCallbackPtr cb);

}  // namespace pc::api_impl::space_member_setting
