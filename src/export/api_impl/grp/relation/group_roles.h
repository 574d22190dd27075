// Roles, controls and the own nickname read from the group relation: the one an "ext_prop" map
// carries when it has a valid one, else the one stored with the local group conversation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "export/api_impl/grp/relation/group_relation.h"

namespace pc::api_impl::group_relation {

struct GroupRoleOf {
  int32_t role = 20;
  bool manager = false;  // owner or administrator
};

// 100 owner, 60 administrator, 20 anyone else (and for a blank account).
GroupRoleOf resolveMyRoleFromGroupRelation(const GroupRelation& relation, std::string_view accountId);
// (20, not manager) without a valid relation.
GroupRoleOf resolveAccountRoleFromConvStaff(core::CoreInstance& inst, const ccontext::ContextPtr& ctx,
                                            std::string_view groupId, const std::optional<ExtPropMap>& extMap,
                                            std::string_view accountId, StoredGroupRow stored = nullptr);
GroupRoleOf resolveMyRoleFromConvStaff(core::CoreInstance& inst, const ccontext::ContextPtr& ctx,
                                       std::string_view groupId, const std::optional<ExtPropMap>& extMap,
                                       StoredGroupRow stored = nullptr);
// Writes "role" into a member object by its "accountId": from a valid relation, else 20.
void applyGroupRelationRole(const GroupRelation& relation, bool valid, nlohmann::json* member);

// The stored controls when the relation is valid and they are not empty.
std::optional<nlohmann::json> loadLocalGroupRelationSetting(core::CoreInstance& inst, const ccontext::ContextPtr& ctx,
                                                            std::string_view groupId);
// A copy of the stored controls; an empty object without them.
nlohmann::json resolveGroupControlFromRelation(core::CoreInstance& inst, const ccontext::ContextPtr& ctx,
                                               std::string_view groupId);
// The own nickname of the map's valid relation when not blank, else of the stored one ("" none).
std::string resolveSelfGroupNickname(core::CoreInstance& inst, const ccontext::ContextPtr& ctx, std::string_view groupId,
                                     const std::optional<ExtPropMap>& extMap, StoredGroupRow stored = nullptr);
// The sender name of an outgoing message: for a group the own group nickname when there is one;
// else the fallback trimmed.
std::string resolveSendSenderNickname(core::CoreInstance& inst, const ccontext::ContextPtr& ctx, int32_t convType,
                                      std::string_view groupId, std::string_view fallbackNickname);

}  // namespace pc::api_impl::group_relation
