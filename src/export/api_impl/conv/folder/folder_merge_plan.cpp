#include "export/api_impl/conv/folder/folder_merge_plan.h"

#include <algorithm>
#include <set>
#include <tuple>

#include "export/api_impl/conv/folder/conv_folder_relations.h"
#include "tools/text/text.h"

namespace pc::api_impl::conv_folder {
namespace {

bool sameConvAsIdentity(const FolderEntry& e, const FolderConvIdentity& id) {
  return e.ConvId == id.convId && e.ConvType == id.convType;
}

bool rewrittenByPlan(const FolderMergePlan& plan, const FolderEntry& e) {
  return std::any_of(plan.writes.begin(), plan.writes.end(),
                     [&](const FolderEntry& w) { return w.ConvId == e.ConvId && w.ConvType == e.ConvType; });
}

// The store's tail order: pin state, order key, conversation id (bytes), type, each ascending.
bool beforeInTailOrder(const FolderEntry& a, const FolderEntry& b) {
  return std::tuple(int64_t{a.IsPinned}, a.OrderKey, std::string_view(a.ConvId), a.ConvType) <
         std::tuple(int64_t{b.IsPinned}, b.OrderKey, std::string_view(b.ConvId), b.ConvType);
}

}  // namespace

bool FolderMergePlan::lackedItem(const ListItem& item) const {
  if (isMemosListItem(item)) return false;
  const auto id = folderItemConvIdentity(item);
  if (!id) return false;
  auto it = lacked.find({id->convId, id->convType});
  return it != lacked.end() && it->second;
}

FolderMergePlan planFolderMerge(core::CoreInstance& inst, const FolderStorePtr& store, const ccontext::ContextPtr& ctx,
                                std::string_view tId, std::string_view nodeId, std::string_view folderId,
                                const FolderSyncStatePtr& state, const ListItems& items) {
  FolderMergePlan plan;
  plan.folderId = std::string(folderId);
  if (!state || folderId == kFolderUnread || !store) return plan;
  bool more = false;
  {
    std::lock_guard lock(state->mu);
    more = state->hasMore;
    plan.bottom = state->lastedReportUniqueId;
  }
  plan.gate = folderRelationGateItem(store, ctx, nodeId, folderId, plan.bottom);
  // Enough of the tail that one entry the write leaves alone is among them: the tail after the
  // write is then known without reading it again.
  std::set<std::pair<std::string, int32_t>> convs;
  size_t entryItems = 0;  // at least the number of entries the write can touch
  for (const auto& item : items) {
    if (isMemosListItem(item)) continue;
    ++entryItems;
    if (const auto id = folderItemConvIdentity(item)) convs.emplace(id->convId, id->convType);
  }
  if (auto rows = store->ListFolderConvRelationTailOnLock(ctx, plan.folderId, static_cast<int32_t>(entryItems + 1))) {
    plan.tailRead = true;
    plan.tailRows = std::move(*rows);
  }
  for (const auto& [convId, convType] : convs) {
    const FolderConvIdentity id{convId, convType};
    const bool inTail = std::any_of(plan.tailRows.begin(), plan.tailRows.end(),
                                    [&](const FolderEntry& e) { return sameConvAsIdentity(e, id); });
    bool lacking = false;
    if (!inTail) {
      auto found = store->FindFolderConvRelationOnLock(ctx, plan.folderId, convId, convType);
      lacking = found && !*found;
    }
    plan.lacked[{convId, convType}] = lacking;
  }

  std::optional<ListItem> tail;
  if (!plan.tailRows.empty()) tail = folderRelationToGateItem(nodeId, plan.tailRows.front());
  // An item met again is no longer new to the chain, as if its first entry had been written already.
  std::set<std::pair<std::string, int32_t>> queued;
  for (const auto& item : items) {
    if (isMemosListItem(item)) continue;
    const auto identity = folderItemConvIdentity(item);
    const bool lacking = !(identity && queued.contains({identity->convId, identity->convType})) && plan.lackedItem(item);
    std::string_view decision = decideFolderWriteReportGate(&item, plan.gate ? &*plan.gate : nullptr,
                                                            tail ? &*tail : nullptr, more);
    if (lacking && decision == kGateWriteOnly) decision = kGateWriteReport;
    inst.LogI(tId, "conv_folder",
              "conv-page- write-report nodeId=%v folderId=%v convUnique=%v gate=%v reportEvent=%v", nodeId, folderId,
              folderItemUniqueId(item), decision, decision == kGateWriteReport ? "change" : "none");
    if (decision == kGateSkipChain) continue;
    if (auto e = folderRelationFromItem(nodeId, folderId, item)) {
      if (identity) queued.emplace(identity->convId, identity->convType);
      plan.writes.push_back(std::move(*e));
    }
    if (!tail || convItemOlderThan(item, *tail)) tail = item;
  }
  return plan;
}

std::optional<ListItem> folderGateAfterMerge(const FolderStorePtr& store, const ccontext::ContextPtr& ctx,
                                             std::string_view nodeId, const FolderMergePlan& plan,
                                             std::string_view bottom, bool written) {
  const auto id = parseFolderUniqueId(bottom);
  if (!id) return std::nullopt;
  const bool unchanged = written && bottom == plan.bottom &&
                         std::none_of(plan.writes.begin(), plan.writes.end(),
                                      [&](const FolderEntry& w) { return sameConvAsIdentity(w, *id); });
  if (unchanged) return plan.gate;
  return folderRelationGateItem(store, ctx, nodeId, plan.folderId, bottom);
}

std::optional<ListItem> folderTailAfterMerge(const FolderStorePtr& store, const ccontext::ContextPtr& ctx,
                                             std::string_view nodeId, const FolderMergePlan& plan, bool written) {
  // The rows read hold one entry more than the write touches (or the whole chain), so the oldest
  // of the untouched rows and the written entries is the tail, when every entry landed in the
  // chain that was read.
  const FolderEntry* last = nullptr;
  bool known = written && plan.tailRead && !plan.tailRows.empty();
  if (known) {
    const FolderEntry& read = plan.tailRows.front();
    for (const auto& row : plan.tailRows) {
      if (rewrittenByPlan(plan, row)) continue;
      if (!last || beforeInTailOrder(row, *last)) last = &row;
    }
    // An entry written twice is stored as written last.
    std::set<std::pair<std::string_view, int32_t>> seen;
    for (auto w = plan.writes.rbegin(); w != plan.writes.rend(); ++w) {
      if (w->SpaceId != read.SpaceId || w->FolderId != read.FolderId) {
        known = false;
        break;
      }
      if (!seen.emplace(w->ConvId, w->ConvType).second) continue;
      if (!last || beforeInTailOrder(*w, *last)) last = &*w;
    }
  }
  if (known && last) return folderRelationToGateItem(nodeId, *last);
  return folderRelationTailItem(store, ctx, nodeId, plan.folderId);
}

std::optional<model_struct::LocalFolderConvPageState> storedFolderSyncState(core::CoreInstance& inst,
                                                                           const FolderSyncStatePtr& state) {
  if (!state) return std::nullopt;
  model_struct::LocalFolderConvPageState row;
  {
    std::lock_guard lock(state->mu);
    // A position that came neither from the server nor from the store is no position: stored, it
    // would be restored as a known one and the folder would not ask the server again.
    if (!state->initialized) return std::nullopt;
    row.SpaceId = text::Trimmed(state->spaceId);
    row.FolderId = text::Trimmed(state->folderId);
    row.Baseline = state->baseline;
    row.Cursor = state->cursor;
    row.HasMore = state->hasMore;
  }
  if (row.SpaceId.empty() || row.FolderId.empty()) {
    inst.LogW("", "conv_folder", "conv-page- persist skipped spaceId=%v folderId=%v", row.SpaceId, row.FolderId);
    return std::nullopt;
  }
  return row;
}

}  // namespace pc::api_impl::conv_folder
