// The group relation: the owner, the administrators, the group controls and the own nickname in
// the group, kept as JSON text under "groupRelation" in the local group conversation's "ext_prop".
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "export/api_impl/core/instance/core_instance.h"
#include "pkg/ccontext/context.h"
#include "pkg/db/model_struct/local_store_tables.h"

namespace pc::api_impl::group_relation {

inline constexpr int32_t kConvGroup = 101;
inline constexpr std::string_view kGroupRelationKey = "groupRelation";

// The row's "ext_prop" entries: every value a text.
using ExtPropMap = std::map<std::string, std::string>;

struct GroupRelation {
  std::string owner;
  std::vector<std::string> admins;
  nlohmann::json setting = nlohmann::json::object();  // the group controls, passed through as stored
  std::string groupNickname;                           // the own nickname in the group
};

struct LoadedRelation {
  GroupRelation relation;
  bool valid = false;
};

// Valid when the text is not blank, decodes as the relation object and, owner and nickname
// trimmed, names an owner, an administrator, a control or a nickname.
LoadedRelation parseGroupRelationRaw(std::string_view text);
// {"owner", "admins", "setting" (when not empty), "groupNickname" (when not empty)}.
std::string encodeGroupRelation(const GroupRelation& relation);

// The row's "ext_prop" as texts; none for no row, a blank column or one that is no JSON object.
std::optional<ExtPropMap> localConvExtPropMap(const model_struct::LocalConversation* row);
// The local row of (trimmed group id, 101) in the context's space; none without a signed-in engine
// database, for a blank id or when it cannot be read. No context: a background one.
std::optional<model_struct::LocalConversation> loadLocalGroupConversation(core::CoreInstance& inst,
                                                                          const ccontext::ContextPtr& ctx,
                                                                          std::string_view groupId);
// A group's row that the caller has just read from the store (the row of a page of list items):
// what a read of the stored relation would find, so the relation is taken from it instead. Null:
// the relation is read from the store.
using StoredGroupRow = const model_struct::LocalConversation*;

// The relation stored with the local group conversation (taken from `stored` when given).
LoadedRelation loadGroupRelationFromLocalConv(core::CoreInstance& inst, const ccontext::ContextPtr& ctx,
                                              std::string_view groupId, StoredGroupRow stored = nullptr);
// The map's own relation when the map has one that is valid, else the stored one.
LoadedRelation loadGroupRelationPayload(core::CoreInstance& inst, const ccontext::ContextPtr& ctx,
                                        std::string_view groupId, const std::optional<ExtPropMap>& extMap,
                                        StoredGroupRow stored = nullptr);

// Writes the relation into the row's "ext_prop", keeping every other key; failures are logged only.
void persistGroupRelationToLocalConv(core::CoreInstance& inst, const ccontext::ContextPtr& ctx,
                                     std::string_view groupId, const GroupRelation& relation);

// A notice payload's "setting" as an object; none for anything that is no JSON object.
std::optional<nlohmann::json> mapAnyFromPayload(const nlohmann::json* value);
// The payload's "groupNickname" text form, trimmed, and whether the key is there.
std::pair<std::string, bool> payloadGroupNickname(const nlohmann::json& payload);
// The relation after a group notice or call answer, and whether the payload changed anything.
std::pair<GroupRelation, bool> applyPayloadToRelation(GroupRelation relation, const nlohmann::json& payload);

// Applies the payload to the stored relation in one store step and, when a control moved,
// announces it with "OnGroupControlChanged".
void storeGroupRelationFromPayload(core::CoreInstance& inst, const ccontext::ContextPtr& ctx, std::string_view groupId,
                                   const nlohmann::json& payload);
// Copies the patch's entries over the stored controls (a relation with only controls when none is
// stored). No event: the caller reports the restriction change.
void mergeGroupRelationSettingPatch(core::CoreInstance& inst, const ccontext::ContextPtr& ctx,
                                    std::string_view groupId, const nlohmann::json& patch);

}  // namespace pc::api_impl::group_relation
