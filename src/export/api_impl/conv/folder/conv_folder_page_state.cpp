/*
 * Finds, restores and saves the paging state of a folder page and decides whether the page needs a
 * remote load. The instance holds one shared state per node, space and folder, and a lookup tries
 * to restore it from the database until it is initialized. The instance's folderPageMu guards the
 * map and the watermarks, while a state's own mu guards its fields; a lookup releases the first
 * before taking the second.
 */
#include "export/api_impl/conv/folder/conv_folder_page_state.h"

#include "export/api_impl/conv/events/conv_list_item.h"
#include "export/api_impl/conv/folder/folder_items.h"
#include "export/api_impl/conv/folder/folder_merge_plan.h"
#include "export/api_impl/core/guard/inst_ctx.h"
#include "export/api_impl/core/runtime/engine_access.h"
#include "internal/conversation_msg/conversation.h"
#include "tools/text/text.h"

namespace pc::api_impl::core {

// Takes mu itself, so a caller already holding it would deadlock. Copying all the fields under one
// lock keeps them from the same moment.
convFolderSyncState::Meta convFolderSyncState::snapshotMetaOnLock() {
  std::lock_guard lock(mu);
  return Meta{baseline, cursor, hasMore, initialized, lastedReportUniqueId};
}

std::string convFolderSyncState::lastedReportOnLock() {
  std::lock_guard lock(mu);
  return lastedReportUniqueId;
}

bool convFolderSyncState::sameActionDedupKeyOnLock(std::string_view key) {
  std::lock_guard lock(mu);
  // An empty key matches nothing, not even an empty last key, so actions without a key do not
  // count as repeats.
  return !key.empty() && !lastActionDedupKey.empty() && key == lastActionDedupKey;
}

void convFolderSyncState::queueActionIfInFlightOnLock() {
  std::lock_guard lock(mu);
  // A pending reason ranked above action is kept. There is one pending slot, so several actions
  // during one pull leave a single follow-up, and none is noted when no pull runs.
  if (inFlight && pendingReason <= conv_folder::kPullReasonAction) pendingReason = conv_folder::kPullReasonAction;
}

}  // namespace pc::api_impl::core

namespace pc::api_impl::conv_folder {
namespace {

bool sameStore(const std::weak_ptr<const void>& seen, const std::shared_ptr<const void>& db) {
  // Compares ownership, not addresses, so a new database placed where a closed one was is not
  // taken for it. A null or expired reference matches nothing.
  return !seen.expired() && !seen.owner_before(db) && !db.owner_before(seen);
}

}  // namespace

std::string_view pullReasonName(int reason) {
  if (reason == kPullReasonAction) return "action";
  if (reason == kPullReasonLoad) return "load";
  return "none";
}

FolderSyncStatePtr getFolderSyncStateOnLock(core::CoreInstance* inst, std::string_view nodeId,
                                            std::string_view folderId) {
  // Without an instance there is no map to share through: each call gets a fresh state that is
  // neither restored nor kept.
  if (!inst) {
    auto state = std::make_shared<convFolderSyncState>();
    state->nodeId = std::string(nodeId);
    state->folderId = normalizeFolder(folderId);
    return state;
  }
  const std::string space = text::Trimmed(inst->currentSpaceId());
  const std::string key = folderPageSyncKey(nodeId, space, folderId);
  FolderSyncStatePtr state;
  {
    std::lock_guard lock(inst->folderPageMu);
    auto& slot = inst->folderPageStates[key];
    if (!slot) {
      slot = std::make_shared<convFolderSyncState>();
      slot->nodeId = text::Trimmed(nodeId);
      slot->spaceId = space;
      slot->folderId = normalizeFolder(folderId);
    }
    state = slot;
  }
  // Runs after folderPageMu is released, so the database read does not block lookups of other
  // folders.
  restoreFolderSyncStateOnLock(*inst, *state);
  return state;
}

void restoreFolderSyncStateOnLock(core::CoreInstance& inst, convFolderSyncState& state) {
  std::lock_guard lock(state.mu);
  // An initialized state is left alone, or an older stored row would overwrite newer values in
  // memory.
  if (state.initialized || text::IsBlank(state.spaceId)) return;
  auto engine = engine_runtime::engineConversation(inst);
  if (!engine) return;
  const std::shared_ptr<const void> db = engine_runtime::engineDB(inst);
  // This database has already answered that it holds no row, so it is not asked again; a different
  // one is.
  if (db && sameStore(state.lookedUpIn, db)) return;
  auto stored = engine->GetFolderConvPageStateOnLock(guard::instCtx(&inst, ""), state.spaceId, state.folderId);
  // A failed read leaves lookedUpIn unset, so the next lookup tries again; an answer without a row
  // is remembered below.
  if (!stored) return;
  state.lookedUpIn = db;
  if (!*stored) return;
  state.baseline = (*stored)->Baseline;
  state.cursor = (*stored)->Cursor;
  state.hasMore = (*stored)->HasMore;
  state.initialized = true;
}

void persistFolderSyncState(core::CoreInstance* inst, const FolderSyncStatePtr& state) {
  if (!inst || !state) return;
  auto engine = engine_runtime::engineConversation(*inst);
  if (!engine) return;
  const auto row = storedFolderSyncState(*inst, state);
  if (!row) return;
  // A failed save is logged and not returned; the state in memory still holds the values.
  if (auto err = engine->SaveFolderConvPageStateOnLock(guard::instCtx(inst, ""), *row))
    inst->LogW("", "conv_folder", "conv-page- persist failed spaceId=%v folderId=%v baseline=%v err=%v", row->SpaceId,
               row->FolderId, row->Baseline, err);
}

// A state with baseline 5 loads when the watermark is ready at 8, but not when it is at 5. Until
// the watermark is ready, an initialized state does not load; a missing or uninitialized one does,
// except for the unread and custom folders.
bool shouldLoadRemote(std::string_view folderId, convFolderSyncState* state, bool watermarkReady,
                      int64_t watermarkBaseline) {
  if (folderId == kFolderUnread || isCustomConvFolder(folderId)) return false;
  if (!state) return true;
  const auto meta = state->snapshotMetaOnLock();
  if (!meta.initialized) return true;
  return watermarkReady && meta.baseline < watermarkBaseline;
}

// Takes no lock, so the caller has to hold folderPageMu; folderWatermarkOnLock does that. A folder
// other than the two named ones gets the overall watermark.
FolderWatermark folderWatermark(const core::CoreInstance& inst, std::string_view folderId) {
  const std::string_view f = text::TrimSpace(folderId);
  if (f == kFolderFrd) return {inst.folderWmReady, inst.folderWmFrd};
  if (f == kFolderGrp) return {inst.folderWmReady, inst.folderWmGrp};
  return {inst.folderWmReady, inst.folderWmAll};
}

FolderWatermark folderWatermarkOnLock(core::CoreInstance& inst, std::string_view folderId) {
  std::lock_guard lock(inst.folderPageMu);
  return folderWatermark(inst, folderId);
}

}  // namespace pc::api_impl::conv_folder
