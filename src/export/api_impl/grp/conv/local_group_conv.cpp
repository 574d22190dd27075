/*
 * Keeps the local row of a group conversation in step with the account's membership when it is
 * removed, joins again or the group is dismissed. The routines that change a row first build a
 * GroupConvStep and return quietly when the session, the group id or the conversation module is
 * missing. The status column carries the membership state, and a successful change of it is
 * followed by a notice for the display. Failures are logged and not returned, so a caller cannot
 * tell a failed step from a finished one.
 */
#include "export/api_impl/grp/conv/local_group_conv.h"

#include "export/api_impl/conv/events/conv_change_events.h"
#include "export/api_impl/conv/events/conv_visibility.h"
#include "export/api_impl/core/runtime/neighbour_seams.h"
#include "export/api_impl/core/runtime/ombrix_runtime.h"
#include "export/api_impl/grp/conv/group_conv_seams.h"
#include "export/api_impl/grp/conv/group_engine.h"
#include "pkg/ccontext/ccontext.h"
#include "tools/text/text.h"

namespace pc::api_impl::group_conv {
namespace {

// What every routine starts from: the trimmed group, the conversation module and the context.
struct GroupConvStep {
  std::string groupId;
  std::shared_ptr<conversation_msg::Conversation> conv;
  ccontext::ContextPtr ctx;
  std::string tag;      // the context's operation id
  std::string account;  // the own account
};

// Without a value there is nothing to work on, and the caller stops. A null context is replaced by
// the background one, so code that holds a step can use its context unchecked, and the tag is read
// from that same context.
std::optional<GroupConvStep> beginStep(CoreInstance& inst, const ccontext::ContextPtr& ctx, std::string_view groupId) {
  GroupConvStep step;
  step.groupId = text::Trimmed(groupId);
  if (!inst.userCtx || step.groupId.empty()) return std::nullopt;
  step.conv = groupConversationModuleOf(inst);
  if (!step.conv) return std::nullopt;
  step.ctx = ctx ? ctx : ccontext::Context::Background();
  step.tag = ccontext::OperationID(step.ctx.get());
  step.account = ownAccountId(inst);
  return step;
}

errs::Error writeStatus(const GroupConvStep& step, int32_t status) {
  const db_interface::ColumnMap columns{{kColStatus, status}};
  return step.conv->PatchLocalConversationFields(step.ctx, kGroupConvType, step.groupId, &columns);
}

std::optional<model_struct::LocalConversation> readRow(const GroupConvStep& step) {
  auto row = step.conv->GetLocalConversation(step.ctx, step.groupId, kGroupConvType);
  if (!row) return std::nullopt;
  return std::move(*row);
}

// The deletion's error goes to the log helper and does not stop the routine: the list event and
// the folder pulls follow either way. The step holds its own copy of the group id, so it stays
// usable after the row is gone.
void removeGroupConversation(CoreInstance& inst, const GroupConvStep& step) {
  const errs::Error err = step.conv->DeleteLocalConversation(step.ctx, step.groupId, kGroupConvType);
  engine_runtime::logOptionalLocalErr(&inst, step.tag, "hideGroupConversation DeleteLocalConversation", err,
                                      "tag=" + step.tag + " groupId=" + step.groupId + " accountId=" + step.account);
  conv_events::emitFolderConvListDeletedForSceneConv(inst, step.tag, kGroupConvType, step.groupId);
  triggerFolderConvPullAfterGroupRemoved(inst, "");
}

void markWaitDisband(CoreInstance& inst, const GroupConvStep& step) {
  // A row that the conversation list leaves out is not marked, and no notice is sent for it. A
  // missing row does not stop here: it goes on to the status write.
  if (auto row = readRow(step); row && conv_events::shouldOmitFromConvList(&*row)) return;
  if (auto err = writeStatus(step, kGroupConvWaitDisband)) {
    inst.LogW(step.tag, kGroupLogModule,
              "groupDismiss mark wait disband patch failed err=%v tag=%v groupId=%v accountId=%v", err, step.tag,
              step.groupId, step.account);
    return;
  }
  engine_runtime::notifyGroupConvInputRestrictionChanged(inst, step.groupId);
  inst.LogI(step.tag, kGroupLogModule, "groupDismiss marked conversation wait disband tag=%v groupId=%v accountId=%v",
            step.tag, step.groupId, step.account);
}

void clearNotInGroup(CoreInstance& inst, const GroupConvStep& step) {
  auto row = readRow(step);
  // Only the not-in-group state is undone. A row waiting for disbanding keeps its status, and a
  // row already in the member state causes neither a write nor a notice.
  if (!row || row->Status != kGroupConvNotInGroup) return;
  if (auto err = writeStatus(step, kGroupConvMember)) {
    inst.LogW(step.tag, kGroupLogModule, "clearGroupConversationNotInGroup failed err=%v tag=%v groupId=%v accountId=%v",
              err, step.tag, step.groupId, step.account);
    return;
  }
  conv_events::notifyConversationDisplayChanged(inst, step.ctx, step.tag, kGroupConvType, step.groupId);
  inst.LogI(step.tag, kGroupLogModule,
            "clearGroupConversationNotInGroup cleared wait-delete tag=%v groupId=%v accountId=%v", step.tag,
            step.groupId, step.account);
}

}  // namespace

std::string ownAccountId(const CoreInstance& inst) { return text::Trimmed(inst.loginUserID()); }

void markGroupConversationNotInGroup(CoreInstance& inst, const ccontext::ContextPtr& ctx, std::string_view groupId) {
  auto step = beginStep(inst, ctx, groupId);
  if (!step) return;
  // Comes before the status write, which patches an existing row: without this step, a removal
  // from a group that has no local conversation yet would have no row to mark. When the row cannot
  // be made, nothing is marked and no notice goes out.
  if (auto err = ensureLocalOmbrixConversation(inst, step->ctx, kGroupConvType, step->groupId)) {
    inst.LogW(step->tag, kGroupLogModule,
              "groupKick mark not in group ensure conversation failed err=%v tag=%v groupId=%v accountId=%v", err,
              step->tag, step->groupId, step->account);
    return;
  }
  // A second notice for a row already marked only shows the row again.
  if (auto row = readRow(*step); row && row->Status == kGroupConvNotInGroup) {
    engine_runtime::notifyGroupConvInputRestrictionChanged(inst, step->groupId);
    return;
  }
  // The status is written before the joined groups are synchronised, so the mark stays even when
  // that sync fails. A failed write ends the routine before the sync and the notice.
  if (auto err = writeStatus(*step, kGroupConvNotInGroup)) {
    inst.LogW(step->tag, kGroupLogModule,
              "groupKick mark not in group patch failed err=%v tag=%v groupId=%v accountId=%v", err, step->tag,
              step->groupId, step->account);
    return;
  }
  // The group module is optional here: without it the sync is skipped, and the notice below is
  // still sent.
  if (auto group = groupModuleOf(inst)) {
    if (auto err = group->IncrSyncJoinGroup(step->ctx)) {
      inst.LogW(step->tag, kGroupLogModule,
                "groupKick mark not in group IncrSyncJoinGroup failed err=%v tag=%v groupId=%v accountId=%v", err,
                step->tag, step->groupId, step->account);
    }
  }
  engine_runtime::notifyGroupConvInputRestrictionChanged(inst, step->groupId);
  inst.LogI(step->tag, kGroupLogModule, "groupKick marked conversation not in group tag=%v groupId=%v accountId=%v",
            step->tag, step->groupId, step->account);
}

void markGroupConversationWaitDisband(CoreInstance& inst, const ccontext::ContextPtr& ctx, std::string_view groupId) {
  if (auto step = beginStep(inst, ctx, groupId)) markWaitDisband(inst, *step);
}

void clearGroupConversationNotInGroup(CoreInstance& inst, const ccontext::ContextPtr& ctx, std::string_view groupId) {
  if (auto step = beginStep(inst, ctx, groupId)) clearNotInGroup(inst, *step);
}

void hideGroupConversation(CoreInstance& inst, const ccontext::ContextPtr& ctx, std::string_view groupId) {
  if (auto step = beginStep(inst, ctx, groupId)) removeGroupConversation(inst, *step);
}

bool isSelfGroupOwnerFromRelation(CoreInstance& inst, const ccontext::ContextPtr& ctx, std::string_view groupId,
                                  const nlohmann::json& holder) {
  const std::string self = ownAccountId(inst);
  if (self.empty()) return false;
  auto relation = loadGroupRelationPayload(inst, ctx ? ctx : ccontext::Context::Background(),
                                           text::Trimmed(groupId), holder);
  // Only role 100 counts. An administrator's 60 gives false, and so does a missing relation.
  return relation && groupRoleFromRelation(relation, self) == 100;
}

bool shouldHideConversationOnGroupDismiss(CoreInstance& inst, const ccontext::ContextPtr& ctx,
                                          std::string_view groupId, std::string_view operatorId) {
  const std::string self = ownAccountId(inst);
  if (self.empty()) return false;
  const std::string_view op = text::TrimSpace(operatorId);
  // A named operator decides alone. With the own account "u1", an operator " u1 " gives true and
  // "u2" gives false, even when "u1" owns the group. The stored relation is asked only when the
  // operator is blank.
  if (!op.empty()) return op == self;
  return isSelfGroupOwnerFromRelation(inst, ctx, groupId);
}

void applyGroupDismissedConversation(CoreInstance& inst, const ccontext::ContextPtr& ctx, std::string_view groupId,
                                     std::string_view operatorId) {
  auto step = beginStep(inst, ctx, groupId);
  if (!step) return;
  // The choice is made before anything is deleted, because the ownership test may need the
  // relation stored with the conversation. The operator or owner loses the row; other members keep
  // it, marked as waiting for disbanding.
  if (shouldHideConversationOnGroupDismiss(inst, step->ctx, step->groupId, operatorId)) {
    removeGroupConversation(inst, *step);
    inst.LogI(step->tag, kGroupLogModule,
              "groupDismiss hide conversation for owner/operator tag=%v groupId=%v accountId=%v operator=%v",
              step->tag, step->groupId, step->account, text::TrimSpace(operatorId));
    return;
  }
  markWaitDisband(inst, *step);
}

void refreshFolderConvAfterGroupJoin(CoreInstance& inst, const ccontext::ContextPtr& ctx, std::string_view tag,
                                     std::string_view groupId) {
  auto step = beginStep(inst, ctx, groupId);
  if (!step) return;
  // Two ids are in use from here on: the caller's tag goes to the folder pull, the final notice
  // and the logs, while the context's operation id is logged as tId.
  const std::string tagText(tag);
  // The old mark is cleared first, so a row left from an earlier removal is a member's row again
  // before the syncs and the pull. The two syncs that follow are independent: when the first
  // fails, the second still runs.
  clearNotInGroup(inst, *step);
  if (auto group = groupModuleOf(inst)) {
    if (auto err = group->IncrSyncJoinGroup(step->ctx)) {
      inst.LogW(step->tag, kGroupLogModule,
                "refreshFolderConvAfterGroupJoin IncrSyncJoinGroup failed err=%v tag=%v groupId=%v tId=%v", err,
                tagText, step->groupId, step->tag);
    }
    if (auto err = group->IncrSyncGroupAndMember(step->ctx, {step->groupId})) {
      inst.LogW(step->tag, kGroupLogModule,
                "refreshFolderConvAfterGroupJoin IncrSyncGroupAndMember failed err=%v tag=%v groupId=%v tId=%v", err,
                tagText, step->groupId, step->tag);
    }
  }
  // Pull and notice are sent even when a sync failed or the group module is missing.
  triggerFolderConvSync(inst, tagText, inst.selectNodeId(), "all", kFolderSyncReasonAction);
  conv_events::notifyConversationDisplayChanged(inst, step->ctx, tagText, kGroupConvType, step->groupId);
}

void triggerFolderConvPullAfterGroupRemoved(CoreInstance& inst, std::string_view tag) {
  // Read once, so both folders are pulled for the same node even if the selection changes in
  // between.
  const std::string nodeId = inst.selectNodeId();
  const std::string tagText(tag);
  // Each folder gets its own pull, because one pull covers a single folder.
  for (const char* folder : {"all", "filter_grp"}) {
    triggerFolderConvSync(inst, tagText, nodeId, folder, kFolderSyncReasonAction);
  }
}

void syncGroupMembersAfterMutation(CoreInstance& inst, const ccontext::ContextPtr& ctx, std::string_view tag,
                                   std::string_view groupId) {
  auto step = beginStep(inst, ctx, groupId);
  if (!step) return;
  auto group = groupModuleOf(inst);
  if (!group) return;
  // Synchronises this one group with its members. The change itself is already made, so a failure
  // here is only logged.
  if (auto err = group->IncrSyncGroupAndMember(step->ctx, {step->groupId})) {
    inst.LogW(step->tag, kGroupLogModule, "IncrSyncGroupAndMember failed err=%v tag=%v groupId=%v", err, tag,
              step->groupId);
  }
}

void syncJoinedGroupsAfterMutation(CoreInstance& inst, const ccontext::ContextPtr& ctx, std::string_view tag,
                                   std::string_view groupId) {
  auto step = beginStep(inst, ctx, groupId);
  if (!step) return;
  auto group = groupModuleOf(inst);
  if (!group) return;
  // Works on the account's whole list of joined groups: the group id serves the check in beginStep
  // and the log line, and is not passed to the sync. A blank id therefore skips the sync
  // altogether.
  if (auto err = group->IncrSyncJoinGroup(step->ctx)) {
    inst.LogW(step->tag, kGroupLogModule, "IncrSyncJoinGroup failed err=%v tag=%v groupId=%v", err, tag,
              step->groupId);
  }
}

}  // namespace pc::api_impl::group_conv
