/*
 * Works out whether a conversation's input must be blocked and with which text, and writes that
 * result and the account's group role into list items and host records. The local row's status is
 * looked at first, then the conversation type, then the group relation, where the row's own ext
 * prop map goes ahead of the stored conversation. The result travels as an InputRestriction: one
 * function fills it, others copy its parts into JSON or turn it into a preview line. No state is
 * kept here between calls.
 */
#include "export/api_impl/grp/relation/input_restriction.h"

#include "export/api_impl/core/platform_json/readers.h"
#include "export/api_impl/grp/relation/group_roles.h"
#include "pkg/i18n/i18n.h"
#include "tools/text/text.h"

namespace pc::api_impl::group_relation {
namespace {

constexpr int32_t kStatusWaitDelete = 2;
constexpr int32_t kStatusWaitDisband = 4;
constexpr std::string_view kMuteNone = "none";
constexpr std::string_view kMuteAdmin = "admin";

// A type outside this list is treated as 100 below, so a new type that blocks input must be added
// here too.
bool isKnownConvType(int32_t type) {
  return type == 100 || type == 101 || type == 200 || type == 201 || type == 202 || type == 999;
}

std::string muteTypeOf(const nlohmann::json& setting) {
  return text::Trimmed(platform_json::mapString(setting, {"muteType"}));
}

}  // namespace

std::string resolveGroupMuteType(core::CoreInstance& inst, const ccontext::ContextPtr& ctx, std::string_view groupId,
                                 StoredGroupRow stored) {
  // An invalid relation and a blank mute type both end as "none", so callers never have to handle
  // an empty string.
  const LoadedRelation held = loadGroupRelationFromLocalConv(inst, ctx, groupId, stored);
  std::string mute = held.valid ? muteTypeOf(held.relation.setting) : std::string();
  return mute.empty() ? std::string(kMuteNone) : mute;
}

std::string resolveGroupMuteTypeFromLocal(core::CoreInstance& inst, const ccontext::ContextPtr& ctx,
                                          const std::optional<ExtPropMap>& extMap, std::string_view groupId,
                                          StoredGroupRow stored) {
  // Only a non-blank mute type in the map settles it: "none" there beats a stored "admin", while "
  // " there falls through to the stored "admin".
  if (extMap) {
    if (auto it = extMap->find(std::string(kGroupRelationKey)); it != extMap->end()) {
      if (auto held = parseGroupRelationRaw(it->second); held.valid) {
        if (std::string mute = muteTypeOf(held.relation.setting); !mute.empty()) return mute;
      }
    }
  }
  return resolveGroupMuteType(inst, ctx, groupId, stored);
}

InputRestriction resolveConvInputRestriction(core::CoreInstance& inst, const ccontext::ContextPtr& ctx,
                                             std::string_view, int32_t convType, std::string_view convId,
                                             const model_struct::LocalConversation* row, bool rowIsStored) {
  InputRestriction out;
  const bool group = convType == kConvGroup;
  // Tested before the type is looked at, so this status wins over all later rules. A conversation
  // that is not a group gets only the flag and its input stays open.
  if (row && row->Status == kStatusWaitDelete) {
    out.isWaitDelete = true;
    if (group) {
      out.blockInput = true;
      out.blockInputMsg = i18n::T("grp_kicked_hint");
    }
    return out;
  }
  if (!isKnownConvType(convType)) convType = 100;
  // Blocked without a text, so the preview line is empty and a list item keeps its last message.
  if (convType == 201 || convType == 202) {
    out.blockInput = true;
    return out;
  }
  if (group && !text::IsBlank(convId)) {
    // Comes before the role check, so owners and administrators are blocked as well.
    if (row && row->Status == kStatusWaitDisband) {
      out.blockInput = true;
      out.blockInputMsg = i18n::T("grp_dismissed");
      out.isWaitDisband = true;
      return out;
    }
    const auto ext = localConvExtPropMap(row);
    // A row that was not just read from the store is withheld from the lookups as stored data,
    // though its ext map is still used.
    const StoredGroupRow stored = rowIsStored ? row : nullptr;
    const GroupRoleOf mine = resolveMyRoleFromConvStaff(inst, ctx, convId, ext, stored);
    // The role is tested first, which spares managers the mute lookup. With mute type "admin" a
    // member of role 20 is blocked and a manager is not; other mute types leave the input open.
    if (!mine.manager && resolveGroupMuteTypeFromLocal(inst, ctx, ext, convId, stored) == kMuteAdmin) {
      out.blockInput = true;
      out.blockInputMsg = i18n::T("grp_muted_all");
    }
  }
  return out;
}

void applyConvInputRestrictionToListItem(nlohmann::ordered_json* item, bool blockInput, std::string_view blockInputMsg,
                                         bool isWaitDelete, bool isWaitDisband) {
  if (!item) return;
  // A false flag is not written and not erased either: a key already in the item stays as it was.
  if (isWaitDelete) (*item)["isWaitDelete"] = true;
  if (isWaitDisband) (*item)["isWaitDisband"] = true;
  if (blockInput) {
    (*item)["blockInput"] = true;
    if (std::string msg = text::Trimmed(blockInputMsg); !msg.empty()) (*item)["blockInputMsg"] = msg;
  }
}

std::string convListRestrictionPreviewText(const InputRestriction& r) {
  const std::string own = text::Trimmed(r.blockInputMsg);
  if (r.isWaitDelete) return own.empty() ? i18n::T("conv_wait_del") : own;
  if (r.isWaitDisband) return own.empty() ? i18n::T("grp_dismissed") : own;
  if (r.blockInput) return own;
  return {};
}

void applyConvListRestrictionPreviewToItem(nlohmann::ordered_json* item, const InputRestriction& restriction) {
  if (!item) return;
  const std::string line = convListRestrictionPreviewText(restriction);
  if (line.empty()) return;
  (*item)["lastMsgText"] = {{"text", line}, {"actions", ""}};
  // The status belonged to the message whose text the line above has just replaced.
  item->erase("lastMsgStatus");
}

void enrichGroupConvRoleFields(core::CoreInstance& inst, const ccontext::ContextPtr& ctx, std::string_view,
                               int32_t convType, std::string_view groupId, nlohmann::ordered_json* item,
                               const std::optional<ExtPropMap>& extMap, StoredGroupRow stored) {
  if (convType != kConvGroup || text::IsBlank(groupId) || !item) return;
  const GroupRoleOf mine = resolveMyRoleFromConvStaff(inst, ctx, groupId, extMap, stored);
  (*item)["groupRole"] = mine.role;
  (*item)["isManager"] = mine.manager;
  (*item)["groupNickname"] = resolveSelfGroupNickname(inst, ctx, groupId, extMap, stored);
  // A non-empty map is copied whole. Otherwise a map holding just the stored relation is built,
  // and without a valid one "extProp" is left untouched.
  if (extMap && !extMap->empty()) {
    (*item)["extProp"] = *extMap;
  } else if (const LoadedRelation held = loadGroupRelationFromLocalConv(inst, ctx, groupId, stored); held.valid) {
    (*item)["extProp"] = {{std::string(kGroupRelationKey), encodeGroupRelation(held.relation)}};
  }
}

void enrichGroupConvRoleOnConversation(core::CoreInstance& inst, const ccontext::ContextPtr& ctx, std::string_view,
                                       vymodel::Conversation* conv, const std::optional<ExtPropMap>& extMap) {
  if (!conv || conv->convType != kConvGroup || text::IsBlank(conv->convId)) return;
  const GroupRoleOf mine = resolveMyRoleFromConvStaff(inst, ctx, conv->convId, extMap);
  conv->groupRole = mine.role;
  conv->isManager = mine.manager;
  conv->groupNickname = resolveSelfGroupNickname(inst, ctx, conv->convId, extMap);
  // With an absent or empty map the record keeps the extProp it already had.
  if (extMap && !extMap->empty()) conv->extProp = *extMap;
}

}  // namespace pc::api_impl::group_relation
