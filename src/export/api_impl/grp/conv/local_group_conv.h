// The local conversation row of a group (type 101, conversation id = group id) brought in line with
// what happened to the group: the own account joined, was removed or left, or the group was
// dismissed. Every change ends in a refresh of the conversation's item in the folder lists. None of
// these fails: a failure is logged (module "groupRole") and dropped; without an engine session, a
// conversation module or a group id each does nothing. A null context means the background.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "export/api_impl/core/instance/core_instance.h"
#include "pkg/ccontext/context.h"

namespace pc::api_impl::group_conv {

using core::CoreInstance;

// Columns of the local conversation row written here.
inline constexpr const char* kColStatus = "status";
inline constexpr const char* kColShowName = "show_name";
inline constexpr const char* kColAvatar = "avatar";

// The `status` of a group conversation.
inline constexpr int32_t kGroupConvMember = 0;
inline constexpr int32_t kGroupConvNotInGroup = 2;   // removed; listed with input restricted
inline constexpr int32_t kGroupConvWaitDisband = 4;  // being dismissed; listed until deleted

inline constexpr int32_t kGroupConvType = 101;
inline constexpr const char* kGroupLogModule = "groupRole";

// The own account: the engine's signed-in user, else the instance's account, trimmed.
std::string ownAccountId(const CoreInstance& inst);

// The own account was removed: the row (made when missing) goes to status 2.
void markGroupConversationNotInGroup(CoreInstance& inst, const ccontext::ContextPtr& ctx, std::string_view groupId);
// Someone else dismisses the group: status 4, unless the row is hidden from the list.
void markGroupConversationWaitDisband(CoreInstance& inst, const ccontext::ContextPtr& ctx, std::string_view groupId);
// The own account is a member again: status 2 back to 0 (status 4 stays).
void clearGroupConversationNotInGroup(CoreInstance& inst, const ccontext::ContextPtr& ctx, std::string_view groupId);
// The conversation goes away: row deleted, taken off the folder pages, folder pages pulled again.
void hideGroupConversation(CoreInstance& inst, const ccontext::ContextPtr& ctx, std::string_view groupId);

// A dismissal: deleted when the own account dismissed it (or, with no operator named, owns it by the
// stored relation), else marked waiting for disband.
void applyGroupDismissedConversation(CoreInstance& inst, const ccontext::ContextPtr& ctx, std::string_view groupId,
                                     std::string_view operatorId);
bool shouldHideConversationOnGroupDismiss(CoreInstance& inst, const ccontext::ContextPtr& ctx,
                                          std::string_view groupId, std::string_view operatorId);
// Role 100 by the holder's "groupRelation" (when given), else by the stored relation.
bool isSelfGroupOwnerFromRelation(CoreInstance& inst, const ccontext::ContextPtr& ctx, std::string_view groupId,
                                  const nlohmann::json& holder = nullptr);

// After the own account joined, created or copied a group.
void refreshFolderConvAfterGroupJoin(CoreInstance& inst, const ccontext::ContextPtr& ctx, std::string_view tag,
                                     std::string_view groupId);
// Background pulls of the folders "all" then "filter_grp" of the selected node.
void triggerFolderConvPullAfterGroupRemoved(CoreInstance& inst, std::string_view tag);

// The engine's group module re-synchronises one group with its members, or the joined groups.
void syncGroupMembersAfterMutation(CoreInstance& inst, const ccontext::ContextPtr& ctx, std::string_view tag,
                                   std::string_view groupId);
void syncJoinedGroupsAfterMutation(CoreInstance& inst, const ccontext::ContextPtr& ctx, std::string_view tag,
                                   std::string_view groupId);

}  // namespace pc::api_impl::group_conv
