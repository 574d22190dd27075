/*
 * Builds the JSON the host sees from stored group settings and platform rows, and filters the
 * settings a host wants to change. These are pure functions without access to the instance, so
 * callers supply the role, setting, node and group they need. Rows are read leniently: several
 * spellings of a field are tried and missing values get fallbacks.
 */
#include "export/api_impl/grp/profile_calls/host_records.h"

#include <array>

#include "export/api_impl/conv/item/conv_aggregate.h"
#include "export/api_impl/core/platform_json/readers.h"
#include "tools/text/text.h"

namespace pc::api_impl::group_profile_calls {

using nlohmann::json;
using nlohmann::ordered_json;
using platform_json::mapBool;
using platform_json::mapInt32;
using platform_json::mapInt64;
using platform_json::mapString;

json settingPatchFromUpdate(const ControlUpdate& update) {
  // Keys are compared exactly after trimming, so each spelling to be held back has to be listed,
  // as both forms of the mute count are.
  static constexpr std::array<std::string_view, 5> kServerOwned{"MuteNum", "muteNum", "memberLimit",
                                                                 "forceCloseReadStatus", "enableReadStatusModify"};
  json patch = json::object();
  for (const auto& [rawKey, value] : update) {
    std::string key = text::Trimmed(rawKey);
    if (key.empty()) continue;
    bool serverOwned = false;
    for (std::string_view owned : kServerOwned) serverOwned = serverOwned || key == owned;
    if (!serverOwned) patch[key] = value;
  }
  return patch;
}

ordered_json buildMyUseControlInfo(int32_t role, const json& setting) {
  // These defaults apply to an ordinary member when the setting is silent: sharing files is
  // allowed, the other switches are off.
  ordered_json out{{"allowRename", false},       {"allowShareQrCode", false},   {"lookMemberInfo", 0},
                   {"allowNormalInvite", false}, {"allowNormalKickOut", false}, {"allowAtAll", false},
                   {"allowShareFile", true}};
  // Roles 100 and 60 skip the setting altogether. Each switch becomes true, including
  // allowNormalKickOut, and lookMemberInfo stays the number 0.
  if (role == 100 || role == 60) {
    for (auto& [key, value] : out.items()) value = key == "lookMemberInfo" ? ordered_json(0) : ordered_json(true);
    return out;
  }
  if (!setting.is_object()) return out;
  // Only keys present in the setting replace a default, so a missing allowShareFile stays true.
  // allowNormalKickOut is not in the list: it stays false here even when the setting says true.
  for (const char* key : {"allowRename", "allowShareQrCode", "allowNormalInvite", "allowAtAll", "allowShareFile"}) {
    if (setting.contains(key)) out[key] = mapBool(setting, {key});
  }
  if (setting.contains("lookMemberInfo")) out["lookMemberInfo"] = mapInt32(setting, {"lookMemberInfo"});
  return out;
}

bool pageHasMore(int32_t pageNum, int32_t pageSize, int64_t total) {
  // Pages count from 0, hence the added 1. Page 2 of 20 rows ends at row 60: a total of 61 gives
  // true, 60 gives false.
  return (static_cast<int64_t>(pageNum) + 1) * static_cast<int64_t>(pageSize) < total;
}

ordered_json mapPlatformGroupApplyRow(const json& row, std::string_view nodeId) {
  const std::string groupId = mapString(row, {"groupId", "GroupID"});
  const std::string applicant = mapString(row, {"applicantAccountId", "userID"});
  // nullptr becomes a JSON null, which applyPageForm tests for to leave the row out.
  if (groupId.empty() || applicant.empty()) return nullptr;
  std::string applyId = mapString(row, {"applyId"});
  // Gives a row without an id a repeatable one: group "g1" and applicant "u7" make "g1_u7".
  if (applyId.empty()) applyId = groupId + "_" + applicant;
  std::string nickname = mapString(row, {"nickname", "displayName"});
  if (nickname.empty()) nickname = applicant;
  const ordered_json avatar = conv_item::avatarRefToMap(platform_json::parseAvatarObjectFromAccountFields(row));
  return ordered_json{
      {"applyId", applyId},
      {"applyType", 1},
      {"nodeId", std::string(nodeId)},
      {"groupId", groupId},
      {"groupName", mapString(row, {"groupName"})},
      {"groupAvatar", avatar},
      {"accountId", applicant},
      {"nickname", nickname},
      {"accountAvatar", avatar},
      {"joinMsg", mapString(row, {"joinMsg", "reqMsg"})},
      {"handleResult", mapInt32(row, {"handleResult", "HandleResult"})},
      {"sentByMe", mapBool(row, {"sentByMe"})},
      {"canRespond", mapBool(row, {"canRespond"})},
      {"updatedAt", mapInt64(row, {"reqTime", "ReqTime", "updatedAt", "UpdatedAt", "createTime", "CreateTime"})},
      {"inviteAccountId", mapString(row, {"inviterUserID"})},
      {"inviteAccountNick", mapString(row, {"inviterNickname"})},
  };
}

ordered_json mapPlatformAuditRow(const json& row, std::string_view nodeId, std::string_view groupId) {
  std::string rowNode = mapString(row, {"nodeId"});
  std::string rowGroup = mapString(row, {"groupId"});
  // Anything but an array under "actions" is replaced by an empty array, so the host can iterate
  // without checking the type.
  auto actions = row.find("actions");
  auto created = row.find("createdAt");
  // Only a number is a time; the readers' rule truncates it and keeps it inside 64 bits.
  const int64_t gmtCreate = created != row.end() && created->is_number() ? mapInt64(row, {"createdAt"}) : 0;
  return ordered_json{
      {"nodeId", rowNode.empty() ? std::string(nodeId) : rowNode},
      {"groupId", rowGroup.empty() ? std::string(groupId) : rowGroup},
      {"accountId", mapString(row, {"accountId"})},
      {"userName", mapString(row, {"userName"})},
      {"msg", mapString(row, {"msg"})},
      {"actions", actions != row.end() && actions->is_array() ? ordered_json(*actions) : ordered_json::array()},
      {"gmtCreate", gmtCreate},
  };
}

}  // namespace pc::api_impl::group_profile_calls
