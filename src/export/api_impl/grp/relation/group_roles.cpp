/*
 * Answers an account's role, the group's controls and the own nickname from the group relation.
 * The role and nickname lookups can take an "ext_prop" map and a row the caller already holds;
 * they try the map first and then the row, and read the store only when no row is given. A missing
 * relation is no error here: each function falls back to a default, an empty value or the caller's
 * text.
 */
#include "export/api_impl/grp/relation/group_roles.h"

#include "compat/vymodel/group.h"
#include "compat/vymodel/group_role.h"
#include "export/api_impl/core/platform_json/readers.h"
#include "tools/text/text.h"

namespace pc::api_impl::group_relation {

// The owner is trimmed again because a relation need not have come through the parser; the
// administrators and the account id are compared as given. The flag next to the role is true for
// the owner and for administrators.
GroupRoleOf resolveMyRoleFromGroupRelation(const GroupRelation& relation, std::string_view accountId) {
  const int32_t role = vymodel::RoleFromRelation(text::TrimSpace(relation.owner), relation.admins, accountId);
  return {role, role == vymodel::kRoleOwner || role == vymodel::kRoleAdmin};
}

GroupRoleOf resolveAccountRoleFromConvStaff(core::CoreInstance& inst, const ccontext::ContextPtr& ctx,
                                            std::string_view groupId, const std::optional<ExtPropMap>& extMap,
                                            std::string_view accountId, StoredGroupRow stored) {
  const LoadedRelation loaded = loadGroupRelationPayload(inst, ctx, groupId, extMap, stored);
  // Without a valid relation the caller gets a default GroupRoleOf, not a role worked out from
  // empty fields.
  if (!loaded.valid) return {};
  return resolveMyRoleFromGroupRelation(loaded.relation, accountId);
}

GroupRoleOf resolveMyRoleFromConvStaff(core::CoreInstance& inst, const ccontext::ContextPtr& ctx,
                                       std::string_view groupId, const std::optional<ExtPropMap>& extMap,
                                       StoredGroupRow stored) {
  return resolveAccountRoleFromConvStaff(inst, ctx, groupId, extMap, inst.loginUserID(), stored);
}

// The account id is read from the member record itself, so it must be set before this call. Any
// role already in the record is overwritten, with the plain member role when the relation is not
// valid.
void applyGroupRelationRole(const GroupRelation& relation, bool valid, nlohmann::json* member) {
  if (!member || !member->is_object()) return;
  const std::string accountId = platform_json::mapString(*member, {"accountId"});
  (*member)["role"] = valid ? resolveMyRoleFromGroupRelation(relation, accountId).role : vymodel::kRoleMember;
}

std::optional<nlohmann::json> loadLocalGroupRelationSetting(core::CoreInstance& inst, const ccontext::ContextPtr& ctx,
                                                            std::string_view groupId) {
  const LoadedRelation loaded = loadGroupRelationFromLocalConv(inst, ctx, groupId);
  if (!loaded.valid || loaded.relation.setting.empty()) return std::nullopt;
  return loaded.relation.setting;
}

nlohmann::json resolveGroupControlFromRelation(core::CoreInstance& inst, const ccontext::ContextPtr& ctx,
                                               std::string_view groupId) {
  // No stored controls become an empty object, for which groupNeedReadReceipt answers yes.
  return loadLocalGroupRelationSetting(inst, ctx, groupId).value_or(nlohmann::json::object());
}

std::string resolveSelfGroupNickname(core::CoreInstance& inst, const ccontext::ContextPtr& ctx, std::string_view groupId,
                                     const std::optional<ExtPropMap>& extMap, StoredGroupRow stored) {
  if (extMap && !extMap->empty()) {
    if (auto it = extMap->find(std::string(kGroupRelationKey)); it != extMap->end()) {
      // Stricter than loadGroupRelationPayload: a valid relation in the map that has no nickname
      // does not end the search, and the stored one is still asked.
      if (auto held = parseGroupRelationRaw(it->second); held.valid && !held.relation.groupNickname.empty()) {
        return held.relation.groupNickname;
      }
    }
  }
  const LoadedRelation held = loadGroupRelationFromLocalConv(inst, ctx, groupId, stored);
  return held.valid ? held.relation.groupNickname : std::string();
}

std::string resolveSendSenderNickname(core::CoreInstance& inst, const ccontext::ContextPtr& ctx, int32_t convType,
                                      std::string_view groupId, std::string_view fallbackNickname) {
  if (convType == kConvGroup) {
    // An empty own nickname means none is set, so the fallback is used; conversations of other
    // types go straight to it without a store read.
    if (std::string own = resolveSelfGroupNickname(inst, ctx, groupId, std::nullopt); !own.empty()) return own;
  }
  return text::Trimmed(fallbackNickname);
}

}  // namespace pc::api_impl::group_relation
