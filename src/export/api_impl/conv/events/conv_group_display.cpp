/*
 * Turns a conversation into the host's conversation record, and shows a group's list item again
 * once its input restriction has moved. The record is filled in two stages: keys, name, avatar and
 * settings come from the row, then the restriction and group steps add what they resolve in the
 * row's own space. The change notice builds no record itself; it hands the group to
 * notifyConversationDisplayChanged, which reads the stored row again and sends its item.
 */
#include "export/api_impl/conv/events/conv_group_display.h"

#include "export/api_impl/conv/events/conv_change_events.h"
#include "export/api_impl/conv/events/conv_list_item.h"
#include "export/api_impl/conv/item/conv_aggregate.h"
#include "pkg/ccontext/ccontext.h"
#include "export/api_impl/grp/relation/input_restriction.h"
#include "export/api_impl/core/guard/inst_ctx.h"
#include "tools/text/text.h"

namespace pc::api_impl::conv_events {

vymodel::Conversation localConversationToVY(core::CoreInstance& inst, const ccontext::ContextPtr& ctx,
                                            std::string_view tId, std::string_view nodeId, int32_t convType,
                                            std::string_view convId, const model_struct::LocalConversation* row) {
  vymodel::Conversation out;
  out.nodeId = text::Trimmed(nodeId);
  out.convType = convType;
  out.convId = std::string(convId);
  // Without a row the restriction and role steps are skipped as well, so those fields keep the
  // record's defaults.
  if (!row) {
    out.spaceId = inst.currentSpaceId();
    out.showName = conv_item::resolveAggregatedConvShowName(convType, convId, nullptr, out.spaceId);
    return out;
  }
  out.spaceId = convSpaceOf(inst, *row);
  out.showName = conv_item::resolveAggregatedConvShowName(convType, convId, row, inst.currentSpaceId());
  out.avatar = resolveAggregatedConvAvatar(inst, row);
  out.draftTextMsg = row->LocalDraftText;
  out.isPinned = row->IsPinned != 0;
  out.recvOpt = row->RecvOpt;
  // Binds the reads below to the row's space, which may differ from the current one; a null
  // context falls back to the background one.
  const auto rowCtx = ccontext::WithBoundSpaceId(ctx ? ctx : ccontext::Context::Background(), out.spaceId);
  const auto restriction = group_relation::resolveConvInputRestriction(inst, rowCtx, tId, convType, convId, row);
  out.isWaitDelete = restriction.isWaitDelete;
  out.isWaitDisband = restriction.isWaitDisband;
  out.blockInput = restriction.blockInput;
  out.blockInputMsg = restriction.blockInputMsg;
  group_relation::enrichGroupConvRoleOnConversation(inst, rowCtx, tId, &out, group_relation::localConvExtPropMap(row));
  return out;
}

void notifyGroupConvInputRestrictionChanged(core::CoreInstance& inst, const std::string& groupId) {
  if (text::IsBlank(groupId)) return;
  notifyConversationDisplayChanged(inst, guard::instCtx(&inst, "conv_input_restriction"), "",
                                   group_relation::kConvGroup, text::TrimSpace(groupId));
}

}  // namespace pc::api_impl::conv_events
