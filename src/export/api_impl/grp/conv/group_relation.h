// The staff of a group as kept with its local conversation, and the role of an account in it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/jsonx/jsonx.h"

namespace pc::api_impl::group_conv {

// Stored as JSON text under "groupRelation" in the group conversation's `ext_prop`.
struct GroupRelationPayload {
  std::string owner;
  std::vector<std::string> admins;
  nlohmann::json setting;  // group control values; left out when empty
  std::string groupNickname;  // the signed-in account's nickname in the group
  PC_JSONX_FIELDS(GroupRelationPayload, PC_JX(owner), PC_JX(admins, jsonx::kKeepEmpty), PC_JX(setting, jsonx::kOpt),
                  PC_JX(groupNickname, jsonx::kOpt))
};

// 100 for the owner, 60 for an administrator, 20 for anyone else, for a blank account and without
// a relation. Both sides of each comparison are trimmed.
int32_t groupRoleFromRelation(const std::optional<GroupRelationPayload>& relation, std::string_view accountId);
inline bool isGroupManagerRole(int32_t role) { return role == 100 || role == 60; }

// The relation a holder object carries in its "groupRelation" member (JSON text or an object);
// none when it has none or it does not decode.
std::optional<GroupRelationPayload> groupRelationFromHolder(const nlohmann::json& holder);

}  // namespace pc::api_impl::group_conv
