// Groups, friends and blacklists.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "compat/vymodel/ids.h"

namespace pc::vymodel {

// Group roles.
inline constexpr int32_t kRoleOwner = 100;
// Larger values rank higher, so role >= kRoleAdmin accepts 100 and 60 and rejects 20.
inline constexpr int32_t kRoleAdmin = 60;
// Above 0, so a role field left at its default of 0 matches none of the role constants.
inline constexpr int32_t kRoleMember = 20;

// Holds no nodeId, so code that mixes groups of several nodes must keep the node beside the
// record.
struct GroupInfo {
  std::string spaceId;
  std::string groupId;
  std::string groupNo;
  std::string groupName;
  AvatarRef groupAvatar;
  int32_t memberNum = 0;
  PC_JSONX_FIELDS(GroupInfo, PC_JX(spaceId, jsonx::kOpt), PC_JX(groupId), PC_JX(groupNo, jsonx::kOpt),
                  PC_JX(groupName), PC_JX(groupAvatar), PC_JX(memberNum))
};

// showName is stored beside remark and accountFriendName and is not derived here: code that
// changes one of those must also update showName.
struct ShowFrdInfo {
  std::string nodeId;
  std::string spaceId;
  std::string accountFriendId;
  std::string accountFriendName;
  AvatarRef accountFriendAvatar;
  std::string remark;
  std::string showName;
  bool showDisable = false;
  // A plain stored flag; the record does not look up role marks itself.
  bool roleMarkShow = false;
  PC_JSONX_FIELDS(ShowFrdInfo, PC_JX(nodeId), PC_JX(spaceId, jsonx::kOpt), PC_JX(accountFriendId),
                  PC_JX(accountFriendName), PC_JX(accountFriendAvatar), PC_JX(remark), PC_JX(showName),
                  PC_JX(showDisable), PC_JX(roleMarkShow, jsonx::kOpt))
};

// One request covers several members of one group. The fields match those of
// RemoveBlackMemberParam, so a change to the shared form belongs in both; being separate types,
// they cannot be passed for each other by mistake.
struct AddBlackMemberParam {
  std::string spaceId;
  std::vector<std::string> memberIds;
  std::string nodeId;
  std::string groupId;
  int32_t type = 0;
  PC_JSONX_FIELDS(AddBlackMemberParam, PC_JX(spaceId, jsonx::kOpt), PC_JX(memberIds), PC_JX(nodeId), PC_JX(groupId),
                  PC_JX(type))
};

// Names members by identifier, as the add request does, so the same memberIds, groupId and type
// can be used to undo an addition.
struct RemoveBlackMemberParam {
  std::string spaceId;
  std::vector<std::string> memberIds;
  std::string nodeId;
  std::string groupId;
  int32_t type = 0;
  PC_JSONX_FIELDS(RemoveBlackMemberParam, PC_JX(spaceId, jsonx::kOpt), PC_JX(memberIds), PC_JX(nodeId),
                  PC_JX(groupId), PC_JX(type))
};

struct SearchBlackListParam {
  std::string spaceId;
  std::string nodeId;
  std::string groupId;
  int32_t type = 0;
  std::string keyword;
  // Neither paging field has a usable preset: both stay 0 until the caller or the decoded JSON
  // sets them.
  int32_t pageNum = 0;
  int32_t pageSize = 0;
  PC_JSONX_FIELDS(SearchBlackListParam, PC_JX(spaceId, jsonx::kOpt), PC_JX(nodeId), PC_JX(groupId), PC_JX(type),
                  PC_JX(keyword), PC_JX(pageNum), PC_JX(pageSize))
};

// One entry of a BlackListResult page. It repeats node, space and group, so an entry can be used
// without the search that returned it.
struct BlackMemberModel {
  std::string spaceId;
  std::string nodeId;
  std::string groupId;
  std::string accountNo;
  std::string accountId;
  AvatarRef userAvatar;
  std::string userName;
  std::string nickname;
  int64_t createTime = 0;
  bool roleMarkShow = false;
  PC_JSONX_FIELDS(BlackMemberModel, PC_JX(spaceId, jsonx::kOpt), PC_JX(nodeId), PC_JX(groupId), PC_JX(accountNo),
                  PC_JX(accountId), PC_JX(userAvatar), PC_JX(userName), PC_JX(nickname), PC_JX(createTime),
                  PC_JX(roleMarkShow, jsonx::kOpt))
};

// Serves both a page of entries and a bare count, so check that resultData is set before going
// through it.
struct BlackListResult {
  bool hasMore = false;
  std::optional<std::vector<BlackMemberModel>> resultData;  // [] for a page without entries; null in counts
  // Kept apart from the size of resultData, which is absent when only counts are returned.
  int32_t totalCounts = 0;
  PC_JSONX_FIELDS(BlackListResult, PC_JX(hasMore), PC_JX(resultData), PC_JX(totalCounts))
};

}  // namespace pc::vymodel
