// A member's group role from the relation kept in a conversation's extension properties.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "compat/vymodel/group.h"

namespace pc::vymodel {

struct ParsedGroupRelation {
  std::string owner;
  std::vector<std::string> admins;
  bool found = false;
};

// The trimmed text decoded as GroupRelation; found when it names an owner or administrators.
ParsedGroupRelation ParseGroupRelationRaw(std::string_view text);
// The same from the "groupRelation" entry of extension properties (an object of texts).
ParsedGroupRelation ParseGroupRelationFromConvExtProp(std::string_view extPropText);
// 100 owner, 60 administrator, 20 member (also for a blank account).
int32_t RoleFromRelation(std::string_view owner, const std::vector<std::string>& admins, std::string_view accountId);
int32_t RoleFromConvExt(std::string_view accountId, std::string_view extPropText);

}  // namespace pc::vymodel
