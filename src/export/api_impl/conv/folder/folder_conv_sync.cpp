/*
 * Pulls one page of the conversation list from the server for a folder and carries it into the
 * engine, the stored chain, the folder's position and the rows the host sees. A trigger claims the
 * folder's sync state and starts a task; the task fetches from the claimed baseline and cursor,
 * applies the page, then releases the state and may trigger a follow-up. The sync state is shared
 * between callers and the task, so its fields are touched here under its mutex, which is released
 * before any store, engine or event call.
 */
#include "export/api_impl/conv/folder/folder_conv_sync.h"

#include <memory>
#include <mutex>
#include <utility>

#include "compat/errcode/errcode.h"
#include "export/api_impl/conv/events/conv_change_events.h"
#include "export/api_impl/conv/events/folder_active_tab.h"
#include "export/api_impl/conv/events/folder_list_events.h"
#include "export/api_impl/conv/folder/conv_folder_relations.h"
#include "export/api_impl/conv/folder/conv_page_log.h"
#include "export/api_impl/conv/folder/folder_page_seams.h"
#include "export/api_impl/conv/item/conv_keys.h"
#include "export/api_impl/core/guard/call_space.h"
#include "export/api_impl/core/guard/inst_ctx.h"
#include "export/api_impl/core/platform_host/instance_host.h"
#include "export/api_impl/core/runtime/engine_access.h"
#include "pkg/ccontext/ccontext.h"
#include "tools/text/text.h"

namespace pc::api_impl::conv_folder {
namespace {

constexpr int32_t kPullPageSize = 20;
constexpr int32_t kPullOlderRows = 20;
constexpr int32_t kStatusDeleted = 3;

// Type and trimmed id together, since the set of removed conversations is matched on both: type 2
// with id c7 gives "2|c7", which differs from "3|c7".
std::string goneKey(int32_t convType, std::string_view convId) {
  return std::to_string(convType) + "|" + text::Trimmed(convId);
}

void runFolderConvSync(const core::CoreInstancePtr& inst, const std::string& tId, const std::string& nodeId,
                       const std::string& folderId, const FolderSyncStatePtr& state, int reason,
                       const FolderSyncBegin& begin) {
  errs::Error err = pullFolderConvPageOnce(*inst, tId, nodeId, folderId, state, begin.baseline, begin.cursor);
  if (err) {
    inst->LogE(tId, "conv_folder", "conv-page- sync-run failed nodeId=%v folderId=%v reason=%v err=%v", nodeId,
               folderId, pullReasonName(reason), err);
  }
  // Runs after a failed pull as well; otherwise the state would stay in flight and later triggers
  // would only queue behind a pull that has ended.
  const int next = finishFolderConvSync(*state, err == nullptr);
  logConvPage(inst.get(), tId, "sync-finish", nodeId, folderId, state, "ok=%v nextReason=%v", err == nullptr,
              pullReasonName(next));
  // The state is already released here, so this trigger can claim it again and reads the position
  // the finished pull has just stored.
  if (!err && next != 0) triggerFolderConvSync(*inst, tId, nodeId, folderId, next);
}

}  // namespace

FolderSyncBegin beginFolderConvSync(convFolderSyncState& state, int reason) {
  std::lock_guard lock(state.mu);
  if (state.inFlight) {
    // The pending reason only moves up or stays: with 2 pending, a 1 is dropped and a 3 replaces
    // it, provided neither is the load reason. Several requests during one pull thus collapse into
    // one follow-up.
    if (reason != kPullReasonLoad && reason >= state.pendingReason) state.pendingReason = reason;
    return {};
  }
  state.inFlight = true;
  FolderSyncBegin begin;
  begin.started = true;
  // Baseline and cursor are copied under the lock as one pair. An uninitialised state keeps the
  // defaults, 0 and empty, which the apply step recognises as a first page.
  if (state.initialized) {
    begin.baseline = state.baseline;
    begin.cursor = state.cursor;
  }
  return begin;
}

int finishFolderConvSync(convFolderSyncState& state, bool ok) {
  std::lock_guard lock(state.mu);
  state.inFlight = false;
  // Forgetting the last action key, on failure too, lets the same page action with the same anchor
  // be told apart from a repeat made during the pull.
  state.lastActionDedupKey.clear();
  const int pending = state.pendingReason;
  state.pendingReason = 0;
  return ok ? pending : 0;
}

void triggerFolderConvSync(core::CoreInstance& inst, std::string_view tId, std::string_view nodeId,
                           std::string_view folderIdIn, int reason) {
  // Normalising comes first so that a blank id is checked, claimed and pulled as the all folder.
  const std::string folderId = normalizeFolder(folderIdIn);
  if (folderId == kFolderUnread || isCustomConvFolder(folderId)) return;
  noteFolderSyncAsked(nodeId, folderId, reason);
  const auto state = getFolderSyncStateOnLock(&inst, nodeId, folderId);
  const FolderSyncBegin begin = beginFolderConvSync(*state, reason);
  if (!begin.started) {
    inst.LogI(tId, "conv_folder", "conv-page- sync-begin skipped nodeId=%v folderId=%v reason=%v inFlight=1", nodeId,
              folderId, pullReasonName(reason));
    return;
  }
  logConvPage(&inst, tId, "sync-begin", nodeId, folderId, state, "reason=%v start=%v reqBaseline=%v reqCursor=%v",
              pullReasonName(reason), true, begin.baseline, begin.cursor);
  auto self = inst.weak_from_this().lock();
  // The claim was already made above, so it has to be given back before leaving; passing false
  // also drops a queued follow-up.
  if (!self) {
    finishFolderConvSync(*state, false);
    return;
  }
  // The task owns copies of the strings, because the views belong to the caller and may end before
  // it runs. The captured shared pointer keeps the instance alive until the pull is over.
  guard::goWithBoundSpace([self, tId = std::string(tId), nodeId = std::string(nodeId), folderId, state, reason,
                           begin] { runFolderConvSync(self, tId, nodeId, folderId, state, reason, begin); });
}

errs::Error pullFolderConvPageOnce(core::CoreInstance& inst, std::string_view tId, std::string_view nodeId,
                                   std::string_view folderId, const FolderSyncStatePtr& state, int64_t baseline,
                                   std::string_view cursor) {
  auto self = inst.weak_from_this().lock();
  if (!self || !inst.userCtx || !engine_runtime::engineConversation(inst) || !engine_runtime::engineDB(inst))
    return errcode::New(errcode::kNotLoggedIn);
  const auto host = core_platform_host::hostOf(self);
  const std::string space = platform_session::pullSpaceId(host.get());
  // The request and the later engine write share this context, so the page is stored under the
  // same space it was asked for.
  const auto ctx = ccontext::WithBoundSpaceId(guard::instCtx(&inst, tId), space);
  auto page = platform_session::fetchPlatformPullListPage(ctx, host.get(), tId, space, baseline, cursor,
                                                          kPullPageSize, folderPullType(folderId));
  if (!page) return page.error();
  return applyFolderConvPullResult(inst, ctx, tId, nodeId, folderId, state, baseline, cursor, &*page);
}

// A conversation hidden at 100 with its last message at 90 is gone; a message at 110 brings it
// back, and equal times count as still present.
bool pulledConvGone(const vymodel::ConvVO& conv) {
  return conv.status == kStatusDeleted || conv.hideTime > conv.lastMsgSendTime;
}

// Both tests are needed: an entry can look alive by its own status and times although the engine
// reported that conversation as removed.
std::vector<vymodel::ConvVO> changeListKeepAlive(const std::vector<vymodel::ConvVO>& changes,
                                                 const std::set<std::string>& gone) {
  std::vector<vymodel::ConvVO> alive;
  for (const auto& c : changes) {
    if (pulledConvGone(c) || gone.count(goneKey(c.convType, c.convId))) continue;
    alive.push_back(c);
  }
  return alive;
}

// A counter and not a flag, because pulls of different folders can overlap: with two writing, the
// first to finish lowers it from 2 to 1 and pushes stay suppressed. It never drops below zero.
void setFolderPageSuppressPush(core::CoreInstance& inst, bool on) {
  std::lock_guard lock(inst.folderPageMu);
  if (on) {
    ++inst.folderPageSuppressPush;
  } else if (inst.folderPageSuppressPush > 0) {
    --inst.folderPageSuppressPush;
  }
}

errs::Error applyFolderConvPullResult(core::CoreInstance& inst, const ccontext::ContextPtr& ctx, std::string_view tId,
                                      std::string_view nodeId, std::string_view folderIdIn,
                                      const FolderSyncStatePtr& state, int64_t reqBaseline,
                                      std::string_view reqCursor, const platform_session::PlatformPullListPage* page) {
  if (!page || !state) return nullptr;
  const auto engine = engine_runtime::engineConversation(inst);
  if (!engine) return errcode::New(errcode::kNotLoggedIn);
  const std::string folderId = normalizeFolder(folderIdIn);
  const bool all = folderId == kFolderAll;
  const bool firstPage = reqBaseline == 0 && text::IsBlank(reqCursor);
  // A first page with no changes is the whole start of the list, so it replaces the chain. With
  // baseline 0, a blank cursor and three changes it is appended instead, unless the server asks
  // for a reset.
  const bool replace = page->Reset || (firstPage && page->ChangeList.empty());

  std::vector<vymodel::ConvVO> pulled = page->ConvList;
  pulled.insert(pulled.end(), page->ChangeList.begin(), page->ChangeList.end());
  // Lowered again before the error check, so a failed write does not leave pushes suppressed.
  setFolderPageSuppressPush(inst, true);
  auto [removed, writeErr] = engine->ApplyPullConversations(ctx, pulled);
  setFolderPageSuppressPush(inst, false);
  if (writeErr) return writeErr;

  std::set<std::string> gone;
  for (const auto& r : removed) {
    if (text::IsBlank(r.convId)) continue;
    gone.insert(goneKey(r.convType, r.convId));
    conv_events::emitFolderConvListDeletedForSceneConv(inst, tId, r.convType, r.convId);
  }
  // Catches changes that are gone by their own fields but were not in the engine's removed list.
  // The insert fails for a key already present, so no second delete event is sent for it, nor for
  // a duplicate in the change list.
  for (const auto& c : page->ChangeList) {
    if (!pulledConvGone(c) || !gone.insert(goneKey(c.convType, c.convId)).second) continue;
    conv_events::emitFolderConvListDeletedForSceneConv(inst, tId, c.convType, c.convId);
  }

  if (replace) {
    ListItems items = localItemsForPullVOs(inst, ctx, tId, nodeId, folderId, pulled);
    // Read before the replacement because the reset log reports the old chain length.
    const FolderStoreMeta old = folderStoreMeta(&inst, ctx, folderId);
    // A chain that could not be replaced fails the pull: the position stays, nothing is sent.
    if (auto err = replaceFolderStore(inst, ctx, tId, nodeId, folderId, state, items, page->Baseline, page->Cursor,
                                      page->HasMore))
      return err;
    // The memos row is added only to the rows being sent, after the chain has been written from
    // the plain items.
    ListItems shown = withSharedMemos(inst, &ctx, tId, nodeId, folderId, std::move(items));
    if (page->Reset) {
      logConvPage(&inst, tId, "reset", nodeId, folderId, state,
                  "oldChainLen=%v newPageCount=%v newBaseline=%v newCursor=%v emitPageReset=%v", old.chainLen,
                  shown.size(), page->Baseline, page->Cursor,
                  conv_events::shouldReportActiveFolder(inst, nodeId, folderId));
    }
    conv_events::emitFolderConvListPageReset(inst, tId, nodeId, folderId, shown);
    return nullptr;
  }

  const auto alive = changeListKeepAlive(page->ChangeList, gone);
  ListItems changes = localItemsForPullVOs(inst, ctx, tId, nodeId, folderId, alive);
  if (all) {
    bool memosChanged = false;
    for (const auto& c : alive) memosChanged = memosChanged || c.convType == conv_item::kConvMemos;
    if (memosChanged) {
      // When a memos conversation changed, the all folder shows the shared memos row in front and
      // drops the memos rows built from the pull, so the row appears once. Without a shared row
      // the changes stay as they are.
      if (auto memos = sharedMemosListItem(inst, &ctx, tId, nodeId)) {
        ListItems withMemos{std::move(*memos)};
        for (auto& item : stripMemosListItems(changes)) withMemos.push_back(std::move(item));
        changes = std::move(withMemos);
      }
    }
  }
  // The page is appended before the changes are merged, and the position moves only after both, so
  // a position never runs ahead of the rows it stands for.
  const ListItems pageItems = localItemsForPullVOs(inst, ctx, tId, nodeId, folderId, page->ConvList);
  const int added = appendFolderStorePageItems(inst, ctx, nodeId, folderId, pageItems);
  logConvPage(&inst, tId, "append-page", nodeId, folderId, state, "pageCount=%v added=%v changeCount=%v",
              pageItems.size(), added, changes.size());
  mergeFolderStoreItems(inst, tId, nodeId, folderId, state, changes);
  {
    std::lock_guard lock(state->mu);
    state->initialized = true;
    state->baseline = page->Baseline;
    state->cursor = page->Cursor;
    state->hasMore = page->HasMore;
  }
  persistFolderSyncState(&inst, state);
  if (all) {
    // Only the all folder feeds the engine's baseline for the space. A failed save is logged and
    // does not fail the pull, since the rows and the folder's own position are already in place.
    if (auto err = engine->SaveConvBaseline(ctx, ccontext::BoundSpaceId(ctx.get()), page->Baseline))
      inst.LogW(tId, "conv_folder", "conv-page- baseline save failed folderId=%v baseline=%v err=%v", folderId,
                page->Baseline, err);
  }
  reportFolderOlderAndChanges(inst, tId, nodeId, folderId, state, changes);
  return nullptr;
}

void reportFolderOlderAndChanges(core::CoreInstance& inst, std::string_view tId, std::string_view nodeId,
                                 std::string_view folderId, const FolderSyncStatePtr& state,
                                 const ListItems& changed) {
  // The unique id of the lowest row reported so far; it is the anchor for both the gate and the
  // older page. Without a state it stays empty and no further rows are assumed.
  std::string bottom;
  bool more = false;
  if (state) {
    std::lock_guard lock(state->mu);
    bottom = state->lastedReportUniqueId;
    more = state->hasMore;
  }
  const auto store = folderStoreOf(&inst);
  const auto ctx = guard::instCtx(&inst, tId);
  const auto gate = folderRelationGateItem(store, ctx, nodeId, folderId, bottom);
  const auto tail = folderRelationTailItem(store, ctx, nodeId, folderId);
  ListItems report;
  // Each changed row is judged against the window's bottom row, the chain's last row and whether
  // the server has more; rows that do not pass stay in the chain without being sent.
  for (const auto& item : changed) {
    if (decideFolderWriteReportGate(&item, gate ? &*gate : nullptr, tail ? &*tail : nullptr, more) == kGateWriteReport)
      report.push_back(item);
  }
  ListItems older = loadFolderOlderPageFromStore(inst, tId, nodeId, folderId, bottom, kPullOlderRows);
  if (!older.empty()) {
    // The window follows the older page alone. Changed rows are no measure of how far down the
    // host has read, so with no older rows the bottom stays put.
    bottom = folderItemUniqueId(older.back());
    for (auto& item : older) report.push_back(std::move(item));
  }
  // With nothing to send, neither an event nor a stored position is produced.
  if (report.empty()) return;
  conv_events::emitFolderConvListChangedItems(inst, tId, nodeId, folderId, report);
  if (!state || bottom.empty()) return;
  {
    std::lock_guard lock(state->mu);
    state->lastedReportUniqueId = bottom;
  }
  persistFolderSyncState(&inst, state);
}

}  // namespace pc::api_impl::conv_folder
