/*
 * Takes each change first through the folders' chains in the store and then to the host as events.
 * An update is split by folder, each folder's chain is read into a merge plan, the entries of them
 * all go out in one write, and only then is it judged, folder by folder, which items to report. A
 * removal runs folder by folder instead: look up, emit, delete, then clear the window. Both paths
 * end by handing the same items to the custom folders.
 */
#include "export/api_impl/conv/folder/folder_online_updates.h"

#include <mutex>
#include <set>
#include <string>

#include "export/api_impl/conv/events/folder_active_tab.h"
#include "export/api_impl/conv/events/folder_list_events.h"
#include "export/api_impl/conv/events/folder_online.h"
#include "export/api_impl/conv/folder/conv_folder_relations.h"
#include "export/api_impl/conv/folder/folder_conv_sync.h"
#include "export/api_impl/conv/folder/folder_merge_plan.h"
#include "export/api_impl/conv/folder/folder_page_seams.h"
#include "export/api_impl/core/guard/inst_ctx.h"

namespace pc::api_impl::conv_folder {
namespace {

constexpr std::string_view kBuiltInFolders[] = {kFolderAll, kFolderFrd, kFolderGrp, kFolderUnread};

// One built-in folder's part of an update: the changed items it holds and, but for
// "filter_unread", its state and merge plan.
struct FolderUpdate {
  std::string_view folderId;
  ListItems matched;
  // Null for "filter_unread", which is how the write step knows to pass it over.
  FolderSyncStatePtr state;
  FolderMergePlan plan;
};

// One built-in folder other than "filter_unread", after the update's write: the changed items
// inside the window, or new to the chain, are reported.
void reportOnlineFolder(core::CoreInstance& inst, const FolderStorePtr& store, const ccontext::ContextPtr& ctx,
                        std::string_view tId, std::string_view nodeId, const FolderUpdate& update, bool written) {
  // Taken after the write, so the window's bottom may have moved since the plan was made; the gate
  // is then read again for the new bottom.
  const auto meta = update.state->snapshotMetaOnLock();
  const auto gate = folderGateAfterMerge(store, ctx, nodeId, update.plan, meta.lastedReportUniqueId, written);
  const auto tail = folderTailAfterMerge(store, ctx, nodeId, update.plan, written);
  ListItems report;
  for (const auto& item : update.matched) {
    // Memos heads the list, inside every window, whatever its order key says.
    if (isMemosListItem(item)) {
      report.push_back(item);
      continue;
    }
    // Decided afresh against the chain as it stands after the write; the decision made while
    // planning only chose what to write. An item new to the chain is known from the plan alone,
    // since by now the chain may hold its entry.
    const auto decision =
        decideFolderWriteReportGate(&item, gate ? &*gate : nullptr, tail ? &*tail : nullptr, meta.hasMore);
    if (decision == kGateWriteReport || (decision == kGateWriteOnly && update.plan.lackedItem(item)))
      report.push_back(item);
  }
  if (report.empty()) return;
  // Asked only after the write, so a tab that is not open still has its chain kept up to date and
  // loses just the event.
  if (!conv_events::shouldReportActiveFolder(inst, nodeId, update.folderId)) {
    inst.LogI(tId, "conv_folder", "conv-page- emit suppressed nodeId=%v folderId=%v count=%v reason=inactiveTab", nodeId,
              update.folderId, report.size());
    return;
  }
  conv_events::emitFolderConvListChangedItems(inst, tId, nodeId, update.folderId, report);
}

// The entries of every folder and their states (initialised ones keep their stored position) in
// one write; whether every entry landed.
bool writeOnlineFolders(core::CoreInstance& inst, const FolderStorePtr& store, const ccontext::ContextPtr& ctx,
                        const std::vector<FolderUpdate>& updates) {
  std::vector<FolderEntry> entries;
  std::vector<model_struct::LocalFolderConvPageState> states;
  for (const auto& update : updates) {
    if (!update.state) continue;
    // One changed single chat can add two entries here, one for "all" and one for "filter_frd".
    entries.insert(entries.end(), update.plan.writes.begin(), update.plan.writes.end());
    if (auto row = storedFolderSyncState(inst, update.state)) states.push_back(std::move(*row));
  }
  // Nothing to write counts as landed.
  if (!store || (entries.empty() && states.empty())) return true;
  const auto written = store->WriteFolderMergeOnLock(ctx, entries, states);
  // A failed state write is only logged; the result speaks for the entries alone.
  if (written.stateError) {
    std::string folders;
    for (const auto& row : states) folders += (folders.empty() ? "" : ",") + row.FolderId;
    inst.LogW("", "conv_folder", "conv-page- persist failed spaceId=%v folderIds=%v err=%v", states.front().SpaceId,
              folders, written.stateError);
  }
  // A single entry short makes this false for the whole update, and every folder then reads its
  // gate and tail from the store again.
  return written.entries == entries.size();
}

}  // namespace

void applyOnlineFolderConvItems(core::CoreInstance& inst, std::string_view tId, std::string_view nodeId,
                                const ListItems& items) {
  // An empty update also leaves the proactive pull count as it was.
  if (items.empty()) return;
  const auto store = folderStoreOf(&inst);
  const auto ctx = guard::instCtx(&inst, tId);
  std::vector<FolderUpdate> updates;
  for (const auto folderId : kBuiltInFolders) {
    FolderUpdate update{folderId, {}, nullptr, {}};
    for (const auto& item : items)
      if (matchConvFolderItem(folderId, item)) update.matched.push_back(item);
    if (update.matched.empty()) continue;
    if (folderId != kFolderUnread) {
      update.state = getFolderSyncStateOnLock(&inst, nodeId, folderId);
      // Every folder is planned before the write below, because the plan must record which
      // conversations the chain lacked beforehand. Planned after it, new conversations would look
      // old and those outside the window would go unreported.
      update.plan = planFolderMerge(inst, store, ctx, tId, nodeId, folderId, update.state, update.matched);
    }
    updates.push_back(std::move(update));
  }
  const bool written = writeOnlineFolders(inst, store, ctx, updates);
  for (const auto& update : updates) {
    // The unread tab reads the chain of "all", already updated above.
    if (update.folderId == kFolderUnread) {
      // Passed on whole, without a gate decision, as this folder has no plan.
      conv_events::emitFolderConvListChangedItems(inst, tId, nodeId, update.folderId, update.matched);
      continue;
    }
    reportOnlineFolder(inst, store, ctx, tId, nodeId, update, written);
  }
  // Counts once per update, not per item: 50 items in one call add 1.
  maybeProactiveFolderSync(inst, tId, nodeId);
  fanoutCustomFolderChanges(inst, tId, nodeId, items, /*deleted=*/false);
}

void maybeProactiveFolderSync(core::CoreInstance& inst, std::string_view tId, std::string_view nodeId) {
  {
    // The count belongs to the instance, so updates of different nodes add up together. The lock
    // ends with this block and is not held during the pull.
    std::lock_guard lock(inst.folderPageMu);
    if (++inst.folderPageOnlineCount < kProactivePullThreshold) return;
    inst.folderPageOnlineCount = 0;
  }
  std::string folderId = conv_events::activeConvFolder(inst, nodeId);
  if (folderId.empty()) folderId = kFolderAll;
  inst.LogI(tId, "conv_folder", "conv-page- proactive sync nodeId=%v folderId=%v threshold=%v", nodeId, folderId,
            kProactivePullThreshold);
  triggerFolderConvSync(inst, tId, nodeId, folderId, kPullReasonAction);
}

bool folderDeleteShouldReport(bool initialized, bool inChain, const ListItem& item, const ListItem* gate) {
  if (!initialized || !inChain) return false;
  // Identity is compared first, so the bottom itself counts as inside even if its order key
  // differs from the gate's.
  if (!gate || folderItemUniqueId(item) == folderItemUniqueId(*gate)) return true;
  // With equal pin state and a gate order key of 100, an item at 150 is inside and one at 50 is
  // not.
  return !convItemOlderThan(item, *gate);
}

void applyFolderConvDeleted(core::CoreInstance& inst, std::string_view tId, std::string_view nodeId, int32_t convType,
                            std::string_view convId) {
  const ListItem removed = conv_events::removedConvItem(inst, nodeId, convType, convId);
  const std::string unique = folderItemUniqueId(removed);
  const std::string id(convId);
  const auto store = folderStoreOf(&inst);
  const auto ctx = guard::instCtx(&inst, tId);
  for (const auto folderId : kBuiltInFolders) {
    // "filter_unread" is handled whatever unread count the removed item carries.
    if (folderId != kFolderUnread && !matchConvFolderItem(folderId, removed)) continue;
    const auto state = getFolderSyncStateOnLock(&inst, nodeId, folderId);
    const std::string writeId = folderRelationWriteId(folderId);
    std::optional<FolderEntry> entry;
    // Must come before the delete below: the entry found gives both the conversation's place and
    // whether it was in the chain.
    if (store) {
      if (auto found = store->FindFolderConvRelationOnLock(ctx, writeId, id, convType); found && *found)
        entry = std::move(**found);
    }
    const auto meta = state->snapshotMetaOnLock();
    const auto gate = folderRelationGateItem(store, ctx, nodeId, writeId, meta.lastedReportUniqueId);
    // The stored entry carries the conversation's place in the list; the removed item does not.
    const ListItem placed = entry ? folderRelationToGateItem(nodeId, *entry) : removed;
    // Goes to the log only; the delete event below is emitted whichever way this falls.
    const bool windowReport = folderDeleteShouldReport(meta.initialized, entry.has_value(), placed, gate ? &*gate : nullptr);
    inst.LogI(tId, "conv_folder",
              "conv-page- write-report nodeId=%v folderId=%v convUnique=%v gate=%v reportEvent=delete windowReport=%v "
              "inChain=%v",
              nodeId, folderId, unique, kGateWriteReport, windowReport, entry.has_value());
    conv_events::emitFolderConvListDeletedItems(inst, tId, nodeId, folderId, {removed});
    if (store) (void)store->DeleteFolderConvRelationOnLock(ctx, writeId, id, convType);
    // Compared again under the lock, as the snapshot above may be out of date and a window that
    // has since moved to another bottom must stay.
    std::lock_guard lock(state->mu);
    if (state->lastedReportUniqueId == unique) state->lastedReportUniqueId.clear();
  }
  // Left until after the loop, whose lookups still need the entries of the later folders.
  if (store) (void)store->DeleteFolderConvRelationsByConvOnLock(ctx, id, convType);
  fanoutCustomFolderChanges(inst, tId, nodeId, {removed}, /*deleted=*/true);
}

}  // namespace pc::api_impl::conv_folder
