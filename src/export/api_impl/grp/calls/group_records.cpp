/*
 * Turns the platform's JSON objects into the host's group and member records, and finds the
 * account's own role in a group. Fields are looked up under alternative key spellings. An object
 * without its id gives no record, while the other fields may be missing.
 */
#include "export/api_impl/grp/calls/group_records.h"

#include "export/api_impl/conv/item/conv_aggregate.h"
#include "export/api_impl/core/platform_json/readers.h"
#include "export/api_impl/grp/conv/group_roles.h"
#include "export/api_impl/grp/conv/local_group_conv.h"
#include "tools/text/text.h"

namespace pc::api_impl::group_calls {

using platform_json::mapInt32;
using platform_json::mapString;

std::optional<vymodel::GroupInfo> platformGroupToVY(const nlohmann::json& group) {
  if (!group.is_object()) return std::nullopt;
  vymodel::GroupInfo info;
  info.groupId = mapString(group, {"groupId", "GroupID", "group_id"});
  if (info.groupId.empty()) return std::nullopt;
  info.spaceId = mapString(group, {"spaceId", "SpaceId"});
  info.groupNo = mapString(group, {"groupNo", "GroupNo", "group_no"});
  info.groupName = mapString(group, {"groupName", "GroupName"});
  const vymodel::AvatarRef avatar = platform_json::parseAvatarObjectFromPlatformRaw(group);
  info.groupAvatar.providerId = avatar.providerId;
  info.groupAvatar.objectKey = avatar.objectKey;
  info.memberNum = mapInt32(group, {"memberCount", "memberNum"});
  return info;
}

std::optional<GroupMemberVY> platformMemberRowToVY(std::string_view nodeId, std::string_view groupId,
                                                   const nlohmann::json& row, int32_t defaultFrdStatus) {
  if (!row.is_object()) return std::nullopt;
  GroupMemberVY m;
  m.accountId = mapString(row, {"userID", "UserID", "accountId"});
  if (m.accountId.empty()) return std::nullopt;
  m.groupNickname = mapString(row, {"groupNickname", "GroupNickname"});
  m.nickname = mapString(row, {"nickname", "Nickname"});
  m.showName = mapString(row, {"displayName", "showName"});
  // Without a display name the first non-empty candidate wins: no remark, an empty group nickname
  // and the nickname "Ann" give "Ann". The account id comes last and was checked above, so the
  // name never stays empty.
  if (m.showName.empty()) {
    for (const std::string& candidate : {mapString(row, {"remark"}), m.groupNickname, m.nickname, m.accountId}) {
      if (!candidate.empty()) {
        m.showName = candidate;
        break;
      }
    }
  }
  // Presence decides, not the value: a row that carries 0 keeps 0 even when the default is another
  // number.
  m.frdStatus = row.contains("frdStatus") ? mapInt32(row, {"frdStatus"}) : defaultFrdStatus;
  m.nodeId = text::Trimmed(nodeId);
  m.spaceId = mapString(row, {"spaceId", "SpaceId"});
  m.groupId = std::string(groupId);
  m.avatar = conv_item::avatarRefToMap(platform_json::parseAvatarObjectFromAccountFields(row));
  m.role = 20;
  return m;
}

GroupRoleHybrid resolveMyGroupRoleHybrid(core::CoreInstance& inst, const ccontext::ContextPtr& ctx,
                                         std::string_view /*tId*/, std::string_view groupId) {
  if (text::IsBlank(groupId) || group_conv::ownAccountId(inst).empty()) return {20, "default"};
  // The source names the path taken, not the outcome: it reads "conv_staff" whatever role the
  // lookup returns.
  return {group_conv::resolveMyRoleFromConvStaff(inst, ctx, groupId).role, "conv_staff"};
}

}  // namespace pc::api_impl::group_calls
