// Parameters of the group readers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pc::group {

// Both flags start false, so SearchGroups refuses the parameter until one is set and a keyword is
// given.
struct SearchGroupsParam {
  std::string SpaceId;
  std::vector<std::string> KeywordList;
  bool IsSearchGroupID = false;
  bool IsSearchGroupName = false;
};

// SearchGroupMembers answers with an empty list whatever these fields hold.
struct SearchGroupMembersParam {
  std::string GroupID;
  std::vector<std::string> KeywordList;
  bool IsSearchUserID = false;
  bool IsSearchMemberNickname = false;
  int32_t Offset = 0;
  int32_t Count = 0;
};

// Both application list readers return an error without reading these fields.
struct GetGroupApplicationListParam {
  std::vector<std::string> GroupIDs;
  std::vector<int32_t> HandleResults;
  int32_t Offset = 0;
  int32_t Count = 0;
};

}  // namespace pc::group
