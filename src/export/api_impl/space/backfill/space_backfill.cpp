/*
 * Resumes the conversation list of each lagging space where its folder state says the last pull
 * ended. Install hands the pass to the unread reports; the pass chooses the spaces and their
 * targets, and backfillOneSpaceConversations pages through one of them. The position lives in the
 * folder state, so a later pass can carry on from it.
 */
#include "export/api_impl/space/backfill/space_backfill.h"

#include <string>

#include "export/api_impl/conv/folder/conv_folder_page_state.h"
#include "export/api_impl/conv/folder/folder_conv_sync.h"
#include "export/api_impl/conv/folder/folder_items.h"
#include "export/api_impl/conv/unread_reports/joined_space_backfill.h"
#include "export/api_impl/conv/unread_reports/space_unread_report.h"
#include "export/api_impl/conv/watermark/space_watermark_cache.h"
#include "export/api_impl/core/runtime/engine_access.h"
#include "pkg/ccontext/notify_space.h"

namespace pc::api_impl::space_backfill {

void backfillOtherJoinedSpaces(core::CoreInstance& inst) {
  if (!inst.userCtx || !engine_runtime::engineConversation(inst)) return;
  const auto id = unread_reports::spaceUnreadIdentity(inst);
  if (id.nodeId.empty()) return;
  const std::string selected = inst.uiSpaceId();
  for (const auto& space : unread_reports::joinedBadgeSpacesOf(id.nodeId, id.accountId)) {
    if (space == selected) continue;
    const auto cached = conv_watermark::spaceWatermark(inst, space);
    // Without a cached watermark there is no baseline to aim for.
    if (!cached.found) continue;
    backfillOneSpaceConversations(inst, id.nodeId, space, cached.entry.ConvBaseline);
  }
}

void backfillOneSpaceConversations(core::CoreInstance& inst, std::string_view nodeId, std::string_view spaceId,
                                   int64_t targetBaseline) {
  // Every space-scoped step below (the page state, the request's space, the rows written) reads
  // this binding, not the selected space.
  ccontext::NotifySpaceBinding space(spaceId);
  const auto state = conv_folder::getFolderSyncStateOnLock(&inst, nodeId, conv_folder::kFolderAll);
  auto meta = state->snapshotMetaOnLock();
  int64_t baseline = 0;
  std::string cursor;
  if (meta.initialized) {
    // Stored 120 against a target of 120 or less is done; a target of 150 resumes from 120. A list
    // never initialised skips this test and starts at baseline 0 with an empty cursor.
    if (meta.baseline >= targetBaseline) return;
    baseline = meta.baseline;
    cursor = meta.cursor;
  }
  for (int page = 0; page < kMaxBackfillPages; ++page) {
    if (auto err = conv_folder::pullFolderConvPageOnce(inst, kBackfillOp, nodeId, conv_folder::kFolderAll, state,
                                                       baseline, cursor)) {
      // Only this space is given up; the pass goes on to the next one.
      inst.LogW(kBackfillOp, "unread_reports", "space unread backfill failed spaceId=%v err=%v", spaceId, err);
      return;
    }
    meta = state->snapshotMetaOnLock();
    // The target only decides whether to start. Once started, paging follows hasMore, with the
    // position read afresh after each page.
    if (!meta.hasMore) return;
    baseline = meta.baseline;
    cursor = meta.cursor;
  }
}

void Install() {
  unread_reports::SetJoinedSpaceBackfillPass(&backfillOtherJoinedSpaces);
}

}  // namespace pc::api_impl::space_backfill
