/*
 * Turns stored batch tasks and their targets into what the host displays. For each target the
 * local conversation row is looked up in the target's own space, and the item is built from that
 * row or from fallback texts when there is none. The task description reuses the same item builder
 * for its first target, so a name reads the same in the task list and in the target list. Nothing
 * here is written back to the store.
 */
#include "export/api_impl/msg/batch_send/batch_send_display.h"

#include "export/api_impl/conv/events/conv_list_item.h"
#include "export/api_impl/conv/item/conv_aggregate.h"
#include "export/api_impl/core/guard/inst_ctx.h"
#include "export/api_impl/core/runtime/engine_conv.h"
#include "export/api_impl/grp/relation/input_restriction.h"
#include "internal/conversation_msg/conversation.h"
#include "pkg/ccontext/notify_space.h"
#include "pkg/i18n/i18n.h"
#include "pkg/timeutil/time_format.h"
#include "tools/text/text.h"

namespace pc::api_impl::batch_send {

std::optional<model_struct::LocalConversation> lookupLocalConvByBatchUnique(core::CoreInstance& inst,
                                                                            std::string_view tId,
                                                                            const vymodel::BatchConvUniqueModel& conv) {
  // A missing engine, a failed read and a missing row all give the same empty result, which the
  // item builder shows as an unknown conversation.
  auto engine = engine_runtime::conversationOf(inst);
  if (!engine) return std::nullopt;
  // The row lives in the target's space, whatever space the call works in.
  ccontext::NotifySpaceBinding space(text::Trimmed(conv.spaceId));
  auto row = engine->GetLocalConversation(guard::instCtx(&inst, tId), text::Trimmed(conv.convId), conv.convType);
  if (!row) return std::nullopt;
  return std::move(*row);
}

vymodel::BatchSendConvItem genBatchSendConvItem(core::CoreInstance& inst, std::string_view tId,
                                                const vymodel::BatchConvUniqueModel& conv,
                                                const model_struct::LocalConversation* row) {
  vymodel::BatchSendConvItem item;
  vymodel::ConvUniqueModel& unique = item.unique.emplace();
  unique.nodeId = text::Trimmed(conv.nodeId);
  unique.spaceId = text::Trimmed(conv.spaceId);
  // A target without a space takes the row's: with " " in the target and "s1" in the row, the item
  // gets "s1". The name lookup and the binding below use this result, so it has to be settled
  // first.
  if (unique.spaceId.empty() && row) unique.spaceId = text::Trimmed(row->SpaceId);
  unique.convType = conv.convType;
  unique.convId = text::Trimmed(conv.convId);
  if (row) {
    item.showName = conv_item::resolveAggregatedConvShowName(conv.convType, conv.convId, row, unique.spaceId);
    item.avatar = conv_events::resolveAggregatedConvAvatar(inst, row);
    // Bound only around the restriction check, which then runs in the target's space; the name and
    // avatar are resolved before it.
    ccontext::NotifySpaceBinding space(unique.spaceId);
    const auto ctx = guard::instCtx(&inst, tId);
    const auto restriction =
        group_relation::resolveConvInputRestriction(inst, ctx, tId, conv.convType, conv.convId, row);
    // A group where only the managers may write still takes the user's copy: only a conversation
    // on its way out cannot.
    if (!restriction.isWaitDelete && !restriction.isWaitDisband) return item;
  } else {
    item.showName = i18n::T("msg_batch_unknown");
  }
  // Reached without a row or with a conversation on its way out. Here 1 marks the target as
  // invalid; a usable one has returned above with both fields untouched.
  item.valid = 1;
  item.validText = i18n::T("msg_batch_invalid");
  return item;
}

std::vector<vymodel::BatchSendConvItem> enrichBatchSendConvList(core::CoreInstance& inst, std::string_view tId,
                                                                const vymodel::BatchSendTask& task) {
  std::vector<vymodel::BatchSendConvItem> out;
  for (const auto& conv : task.conv) {
    // The same test as in batchSendFirstConvName, so the length of this list equals the count
    // given there.
    if (!conv || text::IsBlank(conv->convId)) continue;
    const auto row = lookupLocalConvByBatchUnique(inst, tId, *conv);
    out.push_back(genBatchSendConvItem(inst, tId, *conv, row ? &*row : nullptr));
  }
  return out;
}

std::pair<std::string, size_t> batchSendFirstConvName(core::CoreInstance& inst, std::string_view tId,
                                                       const vymodel::BatchSendTask& task) {
  std::string name;
  size_t count = 0;
  for (const auto& conv : task.conv) {
    if (!conv || text::IsBlank(conv->convId)) continue;
    // Later targets are only counted, which saves a row lookup for each: with three targets, one
    // of them without an id, the count is 2 after one lookup.
    if (count++ > 0) continue;
    const auto row = lookupLocalConvByBatchUnique(inst, tId, *conv);
    name = genBatchSendConvItem(inst, tId, *conv, row ? &*row : nullptr).showName;
    // A row may exist and still give no usable name.
    if (text::IsBlank(name)) name = i18n::T("msg_batch_unknown");
  }
  return {name, count};
}

void enrichBatchSendTaskDisplay(core::CoreInstance& inst, std::string_view tId, vymodel::BatchSendTask& task) {
  task.statusText = batchSendStatusText(task.status);
  task.progressText = batchSendProgressText(task);
  // Without a creation time the text stays as it was, instead of showing a date near 1970.
  if (task.createTime > 0) task.createFormatTime = timeutil::TimeFormat(task.createTime, timeutil::kStyleDateClock);
  auto [name, count] = batchSendFirstConvName(inst, tId, task);
  task.firstConvName = name;
  // One target is described by its bare name; name "A" with count 3 fills the text for several.
  // With no target the description is left alone.
  if (count == 1) {
    task.convDescText = name;
  } else if (count > 1) {
    task.convDescText = i18n::T("srch_n_convs", {"name", name, "n", std::to_string(count)});
  }
}

void enrichBatchSendTaskList(core::CoreInstance& inst, std::string_view tId, std::vector<vymodel::BatchSendTask>& tasks) {
  for (auto& task : tasks) enrichBatchSendTaskDisplay(inst, tId, task);
}

}  // namespace pc::api_impl::batch_send
