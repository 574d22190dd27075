/*
 * Reads, merges and writes the group relation, which is JSON text nested as a string inside the
 * JSON of the conversation's "ext_prop" and so is decoded and encoded in two layers. Reads go from
 * the row through localConvExtPropMap to parseGroupRelationRaw, and callers must look at `valid`
 * before they trust the fields. Writes go through mutateStoredRelation, which hands the stored
 * relation to a callback and puts the answer back in the same store step, so a change is based on
 * what is stored at that moment. Of the writers, only storeGroupRelationFromPayload announces
 * control changes, and it does so after the write.
 */
#include "export/api_impl/grp/relation/group_relation.h"

#include "export/api_impl/core/runtime/engine_access.h"
#include "export/api_impl/grp/relation/group_controls.h"
#include "export/api_impl/core/platform_json/readers.h"
#include "tools/text/text.h"
#include "vylog/vylog.h"
#include "tools/jsonx/tree_parse.h"

namespace pc::api_impl::group_relation {
namespace {

// Returns a reference to the argument itself or to the static, so the result must not outlive the
// context passed in.
const ccontext::ContextPtr& orBackground(const ccontext::ContextPtr& ctx) {
  // Never destroyed: engine threads read relations while the process exits.
  static const auto* background = new ccontext::ContextPtr(ccontext::Context::Background());
  return ctx ? ctx : *background;
}

// A member that is absent or null reads as empty; one of another kind makes the text unreadable.
bool readText(const nlohmann::json& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// All or nothing for the caller: one administrator that is no text, or a "setting" that is no
// object, rejects the whole relation. `out` may be half filled by then, so it must be dropped on
// false.
bool readRelation(const nlohmann::json& obj, GroupRelation& out) {
  if (!obj.is_object()) return false;
  if (!readText(obj, "owner", out.owner) || !readText(obj, "groupNickname", out.groupNickname)) return false;
  if (auto it = obj.find("admins"); it != obj.end() && !it->is_null()) {
    if (!it->is_array()) return false;
    for (const auto& a : *it) {
      if (!a.is_string()) return false;
      out.admins.push_back(a.get<std::string>());
    }
  }
  if (auto it = obj.find("setting"); it != obj.end() && !it->is_null()) {
    if (!it->is_object()) return false;
    out.setting = *it;
  }
  return true;
}

// The row's "ext_prop" object with every value kept as stored; an empty object when the text is
// blank or no object, so a write starts afresh rather than failing.
nlohmann::json extPropObject(std::string_view stored) {
  auto obj = jsonx::ParseTree<nlohmann::json>(text::TrimSpace(stored));
  return obj.is_object() ? obj : nlohmann::json::object();
}

// Used inside the store step, where a throw over broken UTF-8 would break off the write; such
// bytes are replaced instead.
std::string dumpJSON(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

LoadedRelation parseGroupRelationRaw(std::string_view raw) {
  LoadedRelation out;
  raw = text::TrimSpace(raw);
  if (raw.empty()) return out;
  const auto obj = jsonx::ParseTree<nlohmann::json>(raw);
  GroupRelation rel;
  if (!readRelation(obj, rel)) return out;
  rel.owner = text::Trimmed(rel.owner);
  rel.groupNickname = text::Trimmed(rel.groupNickname);
  // Any one part is enough: {"admins": ["u1"]} is valid without an owner, while {"owner": " ",
  // "admins": []} decodes but is not valid, because the owner is blank once trimmed.
  out.valid = !rel.owner.empty() || !rel.admins.empty() || !rel.setting.empty() || !rel.groupNickname.empty();
  out.relation = std::move(rel);
  return out;
}

// The owner and the administrators are written even when empty, so an empty relation becomes
// {"admins":[],"owner":""}, which parseGroupRelationRaw reads back as not valid.
std::string encodeGroupRelation(const GroupRelation& relation) {
  nlohmann::json obj = nlohmann::json::object();
  obj["owner"] = relation.owner;
  obj["admins"] = relation.admins;
  if (relation.setting.is_object() && !relation.setting.empty()) obj["setting"] = relation.setting;
  if (!relation.groupNickname.empty()) obj["groupNickname"] = relation.groupNickname;
  return dumpJSON(obj);
}

std::optional<ExtPropMap> localConvExtPropMap(const model_struct::LocalConversation* row) {
  if (!row || text::IsBlank(row->ExtProp)) return std::nullopt;
  const auto obj = jsonx::ParseTree<nlohmann::json>(text::TrimSpace(row->ExtProp));
  if (!obj.is_object()) return std::nullopt;
  ExtPropMap out;
  for (const auto& [key, value] : obj.items()) {
    // Entries that are no text are left out of this map, so it must not be written back as the
    // row's "ext_prop"; writes start from extPropObject, which keeps them.
    if (value.is_string()) out[key] = value.get<std::string>();
  }
  return out;
}

std::optional<model_struct::LocalConversation> loadLocalGroupConversation(core::CoreInstance& inst,
                                                                          const ccontext::ContextPtr& ctx,
                                                                          std::string_view groupId) {
  const std::string id = text::Trimmed(groupId);
  if (id.empty()) return std::nullopt;
  auto db = engine_runtime::engineDB(inst);
  if (!db) return std::nullopt;
  auto row = db->GetConversation(orBackground(ctx).get(), id, kConvGroup);
  if (!row) return std::nullopt;
  return std::move(*row);
}

LoadedRelation loadGroupRelationFromLocalConv(core::CoreInstance& inst, const ccontext::ContextPtr& ctx,
                                              std::string_view groupId, StoredGroupRow stored) {
  // Declared outside the branch because localConvExtPropMap gets a pointer into it. With neither a
  // given nor a loaded row the pointer is null, which ends in an empty, invalid relation.
  std::optional<model_struct::LocalConversation> row;
  if (!stored) row = loadLocalGroupConversation(inst, ctx, groupId);
  const auto ext = localConvExtPropMap(stored ? stored : row ? &*row : nullptr);
  if (!ext) return {};
  auto it = ext->find(std::string(kGroupRelationKey));
  return it == ext->end() ? LoadedRelation{} : parseGroupRelationRaw(it->second);
}

LoadedRelation loadGroupRelationPayload(core::CoreInstance& inst, const ccontext::ContextPtr& ctx,
                                        std::string_view groupId, const std::optional<ExtPropMap>& extMap,
                                        StoredGroupRow stored) {
  if (extMap && !extMap->empty()) {
    if (auto it = extMap->find(std::string(kGroupRelationKey)); it != extMap->end()) {
      // The two sources are not mixed field by field: a valid relation in the map is taken whole,
      // and one that is not valid is passed over for the stored one.
      if (auto held = parseGroupRelationRaw(it->second); held.valid) return held;
    }
  }
  return loadGroupRelationFromLocalConv(inst, ctx, groupId, stored);
}

namespace {

// One read-modify-write of the stored relation inside the store's transaction: `change` sees the
// stored relation and answers the new one, or none to leave the row as it is.
using RelationChange = std::function<std::optional<GroupRelation>(const LoadedRelation& stored)>;

// True only when the store reports a changed row. A blank id, no database, a failed write and a
// callback that answers none all give false.
bool mutateStoredRelation(core::CoreInstance& inst, const ccontext::ContextPtr& ctx, std::string_view groupId,
                          const RelationChange& change) {
  const std::string id = text::Trimmed(groupId);
  if (id.empty()) return false;
  auto db = engine_runtime::engineDB(inst);
  if (!db) return false;
  const auto& c = orBackground(ctx);
  auto out = db->MutateConversationExtProp(c.get(), kConvGroup, id, [&](const std::string& stored) {
    nlohmann::json obj = extPropObject(stored);
    LoadedRelation current;
    // A relation held as anything but text counts as none stored, and the next write replaces it
    // with text.
    if (auto it = obj.find(kGroupRelationKey); it != obj.end() && it->is_string()) {
      current = parseGroupRelationRaw(it->get_ref<const std::string&>());
    }
    std::optional<GroupRelation> next = change(current);
    if (!next) return std::optional<std::string>();
    // Only this key is assigned, so the other entries of the row survive the write.
    obj[std::string(kGroupRelationKey)] = encodeGroupRelation(*next);
    return std::optional<std::string>(dumpJSON(obj));
  });
  if (!out) {
    vylog::Warn(c.get(), "group relation write failed", out.error(), {"groupID", id});
    return false;
  }
  return out->changed;
}

}  // namespace

void persistGroupRelationToLocalConv(core::CoreInstance& inst, const ccontext::ContextPtr& ctx,
                                     std::string_view groupId, const GroupRelation& relation) {
  // Ignores what is stored and replaces the relation whole; fields the caller left empty are lost.
  mutateStoredRelation(inst, ctx, groupId, [&](const LoadedRelation&) { return std::optional(relation); });
}

std::optional<nlohmann::json> mapAnyFromPayload(const nlohmann::json* value) {
  // An empty object still counts as given here, so applyPayloadToRelation tests for emptiness
  // itself.
  if (!value || !value->is_object()) return std::nullopt;
  return *value;
}

std::pair<std::string, bool> payloadGroupNickname(const nlohmann::json& payload) {
  // The flag tells a cleared nickname from an unmentioned one: {"groupNickname": ""} gives an
  // empty text and true, {} gives an empty text and false.
  if (!payload.is_object() || !payload.contains("groupNickname")) return {std::string(), false};
  return {platform_json::mapString(payload, {"groupNickname"}), true};
}

// Lays the payload over the relation in a fixed order: first the nested relation, then the single
// fields, which therefore win. With "groupRelation" naming owner "u1" and "newOwnerAccountId"
// "u2", the owner ends as "u2". The returned flag says that the payload carried something usable,
// not that a value differs from before.
std::pair<GroupRelation, bool> applyPayloadToRelation(GroupRelation relation, const nlohmann::json& payload) {
  if (!payload.is_object() || payload.empty()) return {std::move(relation), false};
  bool changed = false;
  if (auto it = payload.find(kGroupRelationKey); it != payload.end()) {
    // The nested relation may come as text or as an object; any other kind turns into an empty
    // text, which is not valid and is skipped.
    std::string raw = it->is_string() ? it->get<std::string>() : it->is_object() ? dumpJSON(*it) : std::string();
    if (auto held = parseGroupRelationRaw(raw); held.valid) {
      if (!held.relation.owner.empty()) relation.owner = held.relation.owner;
      // Taken even when empty, so a valid nested relation without administrators clears the list,
      // whereas an empty owner, setting or nickname keeps the earlier value.
      relation.admins = held.relation.admins;
      if (!held.relation.setting.empty()) relation.setting = held.relation.setting;
      if (!held.relation.groupNickname.empty()) relation.groupNickname = held.relation.groupNickname;
      changed = true;
    }
  }
  if (std::string owner = platform_json::mapString(payload, {"newOwnerAccountId", "ownerAccountId", "owner_account_id"});
      !owner.empty()) {
    relation.owner = text::Trimmed(owner);
    changed = true;
  }
  auto settingIt = payload.find("setting");
  if (auto setting = mapAnyFromPayload(settingIt == payload.end() ? nullptr : &*settingIt);
      setting && !setting->empty()) {
    // Replaces the controls as a whole, so keys absent from the payload disappear;
    // mergeGroupRelationSettingPatch is the one that keeps them. An empty "setting" never gets
    // here and changes nothing.
    relation.setting = std::move(*setting);
    changed = true;
  }
  if (auto [nickname, present] = payloadGroupNickname(payload); present) {
    relation.groupNickname = std::move(nickname);
    changed = true;
  }
  return {std::move(relation), changed};
}

void storeGroupRelationFromPayload(core::CoreInstance& inst, const ccontext::ContextPtr& ctx, std::string_view groupId,
                                   const nlohmann::json& payload) {
  if (!payload.is_object() || payload.empty()) return;
  // Filled by the callback inside the store step, so that both settings belong to the write that
  // took place, and compared once it is over.
  nlohmann::json oldSetting = nlohmann::json::object();
  nlohmann::json newSetting = nlohmann::json::object();
  const bool written = mutateStoredRelation(inst, ctx, groupId, [&](const LoadedRelation& stored) {
    auto [next, changed] = applyPayloadToRelation(stored.relation, payload);
    if (!changed) return std::optional<GroupRelation>();
    oldSetting = stored.relation.setting;
    newSetting = next.setting;
    return std::optional(std::move(next));
  });
  if (!written) return;
  nlohmann::json change = groupControlChangeDelta(oldSetting, newSetting);
  // The receipt check catches "showReadStatus", which the delta does not carry: from
  // {"showReadStatus": true} to {"showReadStatus": false} the delta is empty, yet the answer goes
  // from yes to no, so the event goes out with an empty "change".
  if (change.empty() && groupNeedReadReceipt(oldSetting) == groupNeedReadReceipt(newSetting)) return;
  emitGroupControlChanged(inst, groupId, change);
}

void mergeGroupRelationSettingPatch(core::CoreInstance& inst, const ccontext::ContextPtr& ctx,
                                    std::string_view groupId, const nlohmann::json& patch) {
  if (!patch.is_object() || patch.empty() || text::IsBlank(groupId)) return;
  mutateStoredRelation(inst, ctx, groupId, [&](const LoadedRelation& stored) {
    // Without a valid relation only the patched controls are written: no owner, no staff, no nickname.
    GroupRelation next = stored.valid ? stored.relation : GroupRelation{};
    if (!next.setting.is_object()) next.setting = nlohmann::json::object();
    // The overlay is one level deep: stored {"a": 1, "msgSendTimeGap": 10} with patch
    // {"msgSendTimeGap": 0} gives {"a": 1, "msgSendTimeGap": 0}. A nested object is replaced
    // whole, and a null is stored as null rather than removing the key.
    for (const auto& [key, value] : patch.items()) next.setting[key] = value;
    return std::optional(std::move(next));
  });
}

}  // namespace pc::api_impl::group_relation
