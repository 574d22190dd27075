/*
 * Applies the server's platform notices about groups to local data: the stored relation, the
 * conversation row, the shown details and the folder lists. The entry point accepts only the kind
 * "group", maps the action to a handling and gathers the ids into one GroupNotice for the chosen
 * handler. Handlers that store the payload's relation do so before they touch the conversation or
 * its lists. A true result means that the notice was taken, not that something changed.
 */
#include "export/api_impl/grp/notice/group_notice.h"

#include "export/api_impl/conv/events/conv_change_events.h"
#include "export/api_impl/core/guard/inst_ctx.h"
#include "export/api_impl/core/platform_json/readers.h"
#include "export/api_impl/core/platform_notice/notice_seams.h"
#include "export/api_impl/frd/relation_cache/relation_cache.h"
#include "export/api_impl/grp/conv/group_profile_patch.h"
#include "export/api_impl/grp/conv/local_group_conv.h"
#include "export/api_impl/grp/relation/group_relation.h"
#include "export/api_impl/media/avatar/group_info_patch.h"
#include "pkg/ccontext/trim.h"

namespace pc::api_impl::group_notice {
namespace {

using core::CoreInstance;
using H = GroupNoticeHandling;


// One notice as the handlings read it.
struct GroupNotice {
  // Borrowed, like `payload`: a GroupNotice is good only during the call that built it and must
  // not be kept for later work. The strings are its own copies.
  CoreInstance& inst;
  std::string action;
  std::string groupId;
  std::string operatorId;
  const nlohmann::json& payload;
};

// The id given beside the payload wins: " g1 " gives "g1", and only a blank one falls back to the
// payload. The result can still be empty, which most handlers test for.
std::string noticeGroupId(std::string_view groupId, const nlohmann::json& payload) {
  std::string id = ccontext::TrimSpace(groupId);
  return id.empty() ? platform_json::mapString(payload, {"groupId", "groupID"}) : id;
}

// Same order as for the group id. When this stays empty, a dismissal is judged by the stored owner
// instead.
std::string noticeOperator(std::string_view operatorAccountId, const nlohmann::json& payload) {
  std::string id = ccontext::TrimSpace(operatorAccountId);
  return id.empty() ? platform_json::mapString(payload, {"operatorAccountId", "operatorAccountID", "operatorId"}) : id;
}

ccontext::ContextPtr noticeCtx(const CoreInstance& inst) { return guard::instCtx(&inst, kGroupNoticeOp); }

void handleJoin(const GroupNotice& n) {
  const auto ctx = noticeCtx(n.inst);
  group_relation::storeGroupRelationFromPayload(n.inst, ctx, n.groupId, n.payload);
  group_conv::refreshFolderConvAfterGroupJoin(n.inst, ctx, kGroupNoticeOp, n.groupId);
}

// The relation is stored whoever was removed; the conversation row changes only when the own
// account is among them.
void handleKick(const GroupNotice& n) {
  if (n.groupId.empty()) return;
  const auto ctx = noticeCtx(n.inst);
  group_relation::storeGroupRelationFromPayload(n.inst, ctx, n.groupId, n.payload);
  const std::string self = group_conv::ownAccountId(n.inst);
  // Without a known own account there is nothing to compare the removed accounts with.
  if (self.empty()) return;
  for (const auto& kicked : kickedAccountsFromPayload(n.payload)) {
    // Returns at the first match, so the row is marked once even if the account is listed twice.
    if (kicked == self) return group_conv::markGroupConversationNotInGroup(n.inst, ctx, n.groupId);
  }
}

// Also the end of a leave by someone else: the stored relation, the group's shown details and its
// list item.
void handleGroupInfo(const GroupNotice& n, bool withPatch) {
  if (n.groupId.empty()) return;
  static const nlohmann::json kEmpty = nlohmann::json::object();
  // Both branches are const lvalues, so this binds without copying the payload. The static empty
  // object outlives the call, and the steps below can count on an object.
  const nlohmann::json& payload = n.payload.is_object() ? n.payload : kEmpty;
  const auto ctx = noticeCtx(n.inst);
  group_relation::storeGroupRelationFromPayload(n.inst, ctx, n.groupId, payload);
  if (withPatch) {
    // A payload that yields no patch leaves the shown details alone. shared_from_this needs an
    // instance held by a shared pointer, as the entry point's is.
    if (auto patch = avatar::buildGroupInfoPatchFromNotifyPayload(ctx, n.inst.shared_from_this(), payload)) {
      group_conv::syncOmbrixGroupInfoEx(n.inst, ctx, n.groupId, *patch);
    }
  }
  // Comes after the patch, so that the refreshed list item can show the new details.
  conv_events::notifyConversationDisplayChanged(n.inst, ctx, kGroupNoticeOp, group_conv::kGroupConvType, n.groupId);
  n.inst.LogI(kGroupNoticeOp, kGroupNoticeTag, "groupRelation platform notify applied tag=%v groupId=%v action=%v accountId=%v",
              kGroupNoticeTag, n.groupId, n.action, group_conv::ownAccountId(n.inst));
}

void handleLeave(const GroupNotice& n) {
  if (n.groupId.empty()) return;
  group_relation::storeGroupRelationFromPayload(n.inst, noticeCtx(n.inst), n.groupId, n.payload);
  const std::string self = group_conv::ownAccountId(n.inst);
  // The empty test matters: without it, an unknown own account would equal a missing operator and
  // the conversation would be deleted.
  if (!self.empty() && n.operatorId == self) {
    // The own account left on another device.
    group_conv::hideGroupConversation(n.inst, noticeCtx(n.inst), n.groupId);
    n.inst.LogI(kGroupNoticeOp, kGroupNoticeTag,
                "groupQuit hide conversation for self multi-device tag=%v groupId=%v accountId=%v", kGroupNoticeTag,
                n.groupId, self);
    // No item refresh is needed here, since hiding already took the row away and pulled the folder
    // pages again.
    return;
  }
  // Someone else left: the relation and the list item are brought up to date, with no patch of the
  // group's details. Without a user context only the relation stored above remains.
  if (n.inst.userCtx) handleGroupInfo(n, false);
}

void handleDismiss(const GroupNotice& n) {
  if (n.groupId.empty()) return;
  // The operator decides: the own account deletes the conversation, another account sets status 4
  // on a row that is not hidden. The null context runs this in the background.
  group_conv::applyGroupDismissedConversation(n.inst, nullptr, n.groupId, n.operatorId);
}

void handleStaff(const GroupNotice& n) {
  if (n.groupId.empty()) return;
  const auto ctx = noticeCtx(n.inst);
  // Has to be read before the store below, which may replace the relation and with it the previous
  // owner.
  const auto stored = group_relation::loadGroupRelationFromLocalConv(n.inst, ctx, n.groupId);
  const std::string previousOwner = stored.valid ? ccontext::TrimSpace(stored.relation.owner) : std::string();
  group_relation::storeGroupRelationFromPayload(n.inst, ctx, n.groupId, n.payload);
  // Passing the previous owner along lets the list take in the account that held the role before.
  // Each account gets its own member event.
  for (const auto& account : staffAccountsFromPayload(n.payload, previousOwner)) {
    relation_cache::emitOnGroupMemberChanged(n.inst, n.groupId, "", relation_cache::GroupMemberFields{.accountId = account});
  }
  group_conv::triggerFolderConvPullAfterGroupRemoved(n.inst, kGroupNoticeOp);
  n.inst.LogI(kGroupNoticeOp, kGroupNoticeTag, "groupStaff platform notify sync conv tag=%v groupId=%v action=%v accountId=%v",
              kGroupNoticeTag, n.groupId, n.action, group_conv::ownAccountId(n.inst));
}

}  // namespace

bool tryHandleGroupPlatformNotify(const core::CoreInstancePtr& inst, std::string_view kind, std::string_view action,
                                  std::string_view /*spaceId*/, std::string_view groupId,
                                  std::string_view operatorAccountId, const nlohmann::json& payload) {
  // False leaves the notice to others. The null test has to come first, as `inst` is dereferenced
  // below.
  if (!inst || kind != "group") return false;
  const GroupNoticeHandling handling = groupNoticeHandling(action);
  // Unknown actions are turned down here, so the None case of the switch is not reached and only
  // keeps it complete.
  if (handling == H::None) return false;
  const GroupNotice n{*inst, std::string(action), noticeGroupId(groupId, payload),
                      noticeOperator(operatorAccountId, payload), payload};
  switch (handling) {
    case H::Join: handleJoin(n); break;
    case H::Kick: handleKick(n); break;
    case H::Leave: handleLeave(n); break;
    case H::Dismiss: handleDismiss(n); break;
    case H::Staff: handleStaff(n); break;
    case H::GroupInfo: handleGroupInfo(n, true); break;
    case H::NicknameOnly: handleGroupInfo(n, false); break;
    case H::None: break;
  }
  // Also true when a handler stopped early, for example for want of a group id.
  return true;
}

void Install() {
  platform_notice::installNoticeSeam(&platform_notice::NoticeSeams::tryHandleGroupPlatformNotify,
                                     platform_notice::NoticeHandler(&tryHandleGroupPlatformNotify));
}

}  // namespace pc::api_impl::group_notice
