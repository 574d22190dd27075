#include "export/api_impl/conv/folder/folder_online_updates.h"

#include <mutex>
#include <set>
#include <string>

#include "export/api_impl/conv/events/folder_active_tab.h"
#include "export/api_impl/conv/events/folder_list_events.h"
#include "export/api_impl/conv/events/folder_online.h"
#include "export/api_impl/conv/folder/conv_folder_relations.h"
#include "export/api_impl/conv/folder/folder_conv_sync.h"
#include "export/api_impl/conv/folder/folder_page_seams.h"
#include "export/api_impl/core/guard/inst_ctx.h"

namespace pc::api_impl::conv_folder {
namespace {

constexpr std::string_view kBuiltInFolders[] = {kFolderAll, kFolderFrd, kFolderGrp, kFolderUnread};

// One built-in folder other than "filter_unread": the changed items it holds, merged into its chain;
// the ones inside the window, or new to the chain, are reported.
void applyOnlineToFolder(core::CoreInstance& inst, std::string_view tId, std::string_view nodeId,
                         std::string_view folderId, const ListItems& matched) {
  const auto state = getFolderSyncStateOnLock(&inst, nodeId, folderId);
  const auto store = folderStoreOf(&inst);
  const auto ctx = guard::instCtx(&inst, tId);
  // Taken before the merge: once written, a new conversation is no longer new.
  std::set<std::string> lacking;
  for (const auto& item : matched)
    if (folderChainLacksItem(store, ctx, folderId, item)) lacking.insert(folderItemUniqueId(item));
  mergeFolderStoreItems(inst, tId, nodeId, folderId, state, matched);
  persistFolderSyncState(&inst, state);

  const auto meta = state->snapshotMetaOnLock();
  const auto gate = folderRelationGateItem(store, ctx, nodeId, folderId, meta.lastedReportUniqueId);
  const auto tail = folderRelationTailItem(store, ctx, nodeId, folderId);
  ListItems report;
  for (const auto& item : matched) {
    // Memos heads the list, inside every window, whatever its order key says.
    if (isMemosListItem(item)) {
      report.push_back(item);
      continue;
    }
    const auto decision =
        decideFolderWriteReportGate(&item, gate ? &*gate : nullptr, tail ? &*tail : nullptr, meta.hasMore);
    if (decision == kGateWriteReport || (decision == kGateWriteOnly && lacking.count(folderItemUniqueId(item))))
      report.push_back(item);
  }
  if (report.empty()) return;
  if (!conv_events::shouldReportActiveFolder(inst, nodeId, folderId)) {
    inst.LogI(tId, "conv_folder", "conv-page- emit suppressed nodeId=%v folderId=%v count=%v reason=inactiveTab", nodeId,
              folderId, report.size());
    return;
  }
  conv_events::emitFolderConvListChangedItems(inst, tId, nodeId, folderId, report);
}

}  // namespace

void applyOnlineFolderConvItems(core::CoreInstance& inst, std::string_view tId, std::string_view nodeId,
                                const ListItems& items) {
  if (items.empty()) return;
  for (const auto folderId : kBuiltInFolders) {
    ListItems matched;
    for (const auto& item : items)
      if (matchConvFolderItem(folderId, item)) matched.push_back(item);
    if (matched.empty()) continue;
    // The unread tab reads the chain of "all", already updated above.
    if (folderId == kFolderUnread) {
      conv_events::emitFolderConvListChangedItems(inst, tId, nodeId, folderId, matched);
      continue;
    }
    applyOnlineToFolder(inst, tId, nodeId, folderId, matched);
  }
  maybeProactiveFolderSync(inst, tId, nodeId);
  fanoutCustomFolderChanges(inst, tId, nodeId, items, /*deleted=*/false);
}

void maybeProactiveFolderSync(core::CoreInstance& inst, std::string_view tId, std::string_view nodeId) {
  {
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
  if (!gate || folderItemUniqueId(item) == folderItemUniqueId(*gate)) return true;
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
    if (folderId != kFolderUnread && !matchConvFolderItem(folderId, removed)) continue;
    const auto state = getFolderSyncStateOnLock(&inst, nodeId, folderId);
    const std::string writeId = folderRelationWriteId(folderId);
    std::optional<FolderEntry> entry;
    if (store) {
      if (auto found = store->FindFolderConvRelationOnLock(ctx, writeId, id, convType); found && *found)
        entry = std::move(**found);
    }
    const auto meta = state->snapshotMetaOnLock();
    const auto gate = folderRelationGateItem(store, ctx, nodeId, writeId, meta.lastedReportUniqueId);
    // The stored entry carries the conversation's place in the list; the removed item does not.
    const ListItem placed = entry ? folderRelationToGateItem(nodeId, *entry) : removed;
    const bool windowReport = folderDeleteShouldReport(meta.initialized, entry.has_value(), placed, gate ? &*gate : nullptr);
    inst.LogI(tId, "conv_folder",
              "conv-page- write-report nodeId=%v folderId=%v convUnique=%v gate=%v reportEvent=delete windowReport=%v "
              "inChain=%v",
              nodeId, folderId, unique, kGateWriteReport, windowReport, entry.has_value());
    conv_events::emitFolderConvListDeletedItems(inst, tId, nodeId, folderId, {removed});
    if (store) (void)store->DeleteFolderConvRelationOnLock(ctx, writeId, id, convType);
    std::lock_guard lock(state->mu);
    if (state->lastedReportUniqueId == unique) state->lastedReportUniqueId.clear();
  }
  if (store) (void)store->DeleteFolderConvRelationsByConvOnLock(ctx, id, convType);
  fanoutCustomFolderChanges(inst, tId, nodeId, {removed}, /*deleted=*/true);
}

}  // namespace pc::api_impl::conv_folder
