// The records of the group operations: host parameter records, the member map the host receives,
// and the builders of host records from the platform's group and member objects.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "compat/vymodel/group.h"
#include "export/api_impl/core/instance/core_instance.h"
#include "pkg/ccontext/context.h"
#include "tools/jsonx/jsonx.h"

namespace pc::api_impl::group_calls {

// ---- parameter records (`nodeId` is accepted and never used) ----

struct GroupInviteMember {
  std::string accountId;
  PC_JSONX_FIELDS(GroupInviteMember, PC_JX(accountId))
};

struct GrpPullParam {
  std::string nodeId;
  std::string groupName;  // null reads as ""
  std::vector<GroupInviteMember> inviteMemberList;
  PC_JSONX_FIELDS(GrpPullParam, PC_JX(nodeId), PC_JX(groupName), PC_JX(inviteMemberList))
};

struct GrpPullMemberToParam {
  std::string nodeId;
  std::string groupId;
  std::vector<GroupInviteMember> inviteMemberList;
  std::string joinMsg;  // not sent
  PC_JSONX_FIELDS(GrpPullMemberToParam, PC_JX(nodeId), PC_JX(groupId), PC_JX(inviteMemberList), PC_JX(joinMsg))
};

struct GrpEjectMemberParam {
  std::string nodeId;
  std::string groupId;
  std::string accountId;
  bool joinBlackList = false;
  PC_JSONX_FIELDS(GrpEjectMemberParam, PC_JX(nodeId), PC_JX(groupId), PC_JX(accountId), PC_JX(joinBlackList))
};

// GrpDisband, GrpQuit and GrpCheckOnlyOneMember.
struct GrpGroupIdParam {
  std::string nodeId;
  std::string groupId;
  PC_JSONX_FIELDS(GrpGroupIdParam, PC_JX(nodeId), PC_JX(groupId))
};

struct GrpOwnerQuitParam {
  std::string nodeId;
  std::string groupId;
  std::string convId;
  int32_t convType = 0;  // not used
  std::string transferToMember;
  PC_JSONX_FIELDS(GrpOwnerQuitParam, PC_JX(nodeId), PC_JX(groupId), PC_JX(convId), PC_JX(convType),
                  PC_JX(transferToMember))
};

struct GrpTransferOwnerParam {
  std::string nodeId;
  std::string groupId;
  std::string accountId;
  std::string newOwnerAccountId;
  PC_JSONX_FIELDS(GrpTransferOwnerParam, PC_JX(nodeId), PC_JX(groupId), PC_JX(accountId), PC_JX(newOwnerAccountId))
};

// GrpSetAdmin and GrpRemoveAdmin.
struct GrpSetAdminParam {
  std::string nodeId;
  std::string groupId;
  std::string accountId;
  PC_JSONX_FIELDS(GrpSetAdminParam, PC_JX(nodeId), PC_JX(groupId), PC_JX(accountId))
};

struct GrpListInviteFriendsParam {
  std::string groupId;
  std::string cursor;
  int32_t pageSize = 0;
  std::string keyword;
  PC_JSONX_FIELDS(GrpListInviteFriendsParam, PC_JX(groupId), PC_JX(cursor), PC_JX(pageSize), PC_JX(keyword))
};

// ---- host records ----

// A group member as the host receives it.
struct GroupMemberVY {
  std::string nodeId;
  std::string spaceId;
  std::string groupId;
  std::string accountId;
  std::string nickname;
  std::string groupNickname;
  std::string showName;
  nlohmann::ordered_json avatar;  // {"providerId","objectKey"[,"objectId"]} or null
  int32_t role = 20;
  int32_t frdStatus = 0;
  PC_JSONX_FIELDS(GroupMemberVY, PC_JX(nodeId), PC_JX(spaceId), PC_JX(groupId), PC_JX(accountId), PC_JX(nickname),
                  PC_JX(groupNickname), PC_JX(showName), PC_JX(avatar), PC_JX(role), PC_JX(frdStatus))
};

// The host's group record of a platform group object; none without an object or group id.
std::optional<vymodel::GroupInfo> platformGroupToVY(const nlohmann::json& group);

// The host's member of a platform member row; none without a row or account id. The role is 20
// (the caller sets the real one); `frdStatus` is the row's when present, else the default.
std::optional<GroupMemberVY> platformMemberRowToVY(std::string_view nodeId, std::string_view groupId,
                                                   const nlohmann::json& row, int32_t defaultFrdStatus);

// The own role in a group by the stored relation ("conv_staff"), or 20 ("default") when the group
// or the own account is blank. The source is for log lines.
struct GroupRoleHybrid {
  int32_t role = 20;
  std::string source;
};
GroupRoleHybrid resolveMyGroupRoleHybrid(core::CoreInstance& inst, const ccontext::ContextPtr& ctx,
                                         std::string_view tId, std::string_view groupId);

}  // namespace pc::api_impl::group_calls
