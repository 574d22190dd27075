// Whether the host must block a conversation's message input, with which text, and whether the
// conversation waits for deletion or for its group to be disbanded; and the group fields of list
// items and host conversation records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "compat/vymodel/conversation.h"
#include "export/api_impl/grp/relation/group_relation.h"

namespace pc::api_impl::group_relation {

struct InputRestriction {
  bool blockInput = false;
  std::string blockInputMsg;
  bool isWaitDelete = false;
  bool isWaitDisband = false;
};

// `rowIsStored`: the row was just read from the store, so the stored relation is the row's own.
InputRestriction resolveConvInputRestriction(core::CoreInstance& inst, const ccontext::ContextPtr& ctx,
                                             std::string_view tId, int32_t convType, std::string_view convId,
                                             const model_struct::LocalConversation* row, bool rowIsStored = false);
// The stored "muteType" trimmed, "none" when blank or absent.
std::string resolveGroupMuteType(core::CoreInstance& inst, const ccontext::ContextPtr& ctx, std::string_view groupId,
                                 StoredGroupRow stored = nullptr);
// The map's valid relation's "muteType" when not blank, else resolveGroupMuteType.
std::string resolveGroupMuteTypeFromLocal(core::CoreInstance& inst, const ccontext::ContextPtr& ctx,
                                          const std::optional<ExtPropMap>& extMap, std::string_view groupId,
                                          StoredGroupRow stored = nullptr);

// Writes only what is set: the flags when true, the text when not blank.
void applyConvInputRestrictionToListItem(nlohmann::ordered_json* item, bool blockInput, std::string_view blockInputMsg,
                                         bool isWaitDelete, bool isWaitDisband);
// The restriction's preview line: waiting for deletion or disbanding, with their own text when the
// restriction has none; a blocked input with its text; "" otherwise.
std::string convListRestrictionPreviewText(const InputRestriction& restriction);
// Replaces "lastMsgText" by the restriction's line (and drops "lastMsgStatus") when there is one.
void applyConvListRestrictionPreviewToItem(nlohmann::ordered_json* item, const InputRestriction& restriction);

// "groupRole", "isManager", "groupNickname" and "extProp" of a group's list item.
void enrichGroupConvRoleFields(core::CoreInstance& inst, const ccontext::ContextPtr& ctx, std::string_view tId,
                               int32_t convType, std::string_view groupId, nlohmann::ordered_json* item,
                               const std::optional<ExtPropMap>& extMap, StoredGroupRow stored = nullptr);
// The same fields of a group's host conversation record ("extProp" only from a non-empty map).
void enrichGroupConvRoleOnConversation(core::CoreInstance& inst, const ccontext::ContextPtr& ctx, std::string_view tId,
                                       vymodel::Conversation* conv, const std::optional<ExtPropMap>& extMap);

}  // namespace pc::api_impl::group_relation
