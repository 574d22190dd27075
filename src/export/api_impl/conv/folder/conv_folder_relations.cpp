/*
 * Translates between host list items and the entries of a folder's stored chain, in both
 * directions. Reads fetch entries from the store, load the conversation rows behind them in one
 * batch and turn those rows into items, so an entry can exist and still yield no item. Writes drop
 * memos items and items without a conversation id before an entry is made. Chain replacement and
 * window alignment also change the shared sync state: they do so under its own mutex, after any
 * chain write has succeeded, and persist it once the lock is released.
 */
#include "export/api_impl/conv/folder/conv_folder_relations.h"

#include <algorithm>
#include <set>
#include <utility>
#include <unordered_map>

#include "export/api_impl/conv/events/conv_list_item.h"
#include "export/api_impl/conv/events/conv_visibility.h"
#include "export/api_impl/conv/folder/folder_merge_plan.h"
#include "export/api_impl/conv/item/conv_keys.h"
#include "export/api_impl/core/guard/inst_ctx.h"
#include "pkg/ccontext/ccontext.h"
#include "tools/text/text.h"

namespace pc::api_impl::conv_folder {
namespace {

// Serves both as the step of the paged chain read and as the size of an older page when the caller
// gives no positive limit.
constexpr int32_t kStorePage = 20;

// Join key for hydration: rows are keyed with the same builder, so an entry finds its row only
// when space, type and conversation id all agree.
std::string entryUniqueId(const FolderEntry& e) { return conv_item::buildConvUniqueID(e.SpaceId, e.ConvType, e.ConvId); }

std::vector<model_struct::LocalConvKey> keysOf(const std::vector<FolderEntry>& entries) {
  std::vector<model_struct::LocalConvKey> keys;
  keys.reserve(entries.size());
  for (const auto& e : entries) keys.push_back({e.ConvId, e.ConvType});
  return keys;
}

}  // namespace

std::string folderRelationWriteId(std::string_view folderId) {
  std::string f = normalizeFolder(folderId);
  return f == kFolderUnread ? std::string(kFolderAll) : f;
}

// The folder id is normalised here, so callers may pass it raw, and a later delete by the entry's
// FolderId addresses the same chain as the write.
std::optional<FolderEntry> folderRelationFromItem(std::string_view, std::string_view folderId, const ListItem& item) {
  if (!item.is_object() || isMemosListItem(item)) return std::nullopt;
  std::string convId = textFromMapAny(item, "convId");
  if (convId.empty()) return std::nullopt;
  FolderEntry e;
  e.SpaceId = textFromMapAny(item, "spaceId");
  e.FolderId = normalizeFolder(folderId);
  e.ConvId = std::move(convId);
  e.ConvType = int32FromMapAny(item, "convType");
  e.IsPinned = boolFromMapAny(item, "isPinned") ? 1 : 0;
  e.OrderKey = int64FromMapAny(item, "orderKey");
  e.CalcUnreadCount = int32FromMapAny(item, "unreadCount");
  e.RecvOpt = int32FromMapAny(item, "recvOpt");
  return e;
}

// Built from the entry alone, without reading its conversation row, so an entry whose row is gone
// can still be compared as gate, tail or anchor.
ListItem folderRelationToGateItem(std::string_view nodeId, const FolderEntry& e) {
  return ListItem{{"uniqueId", entryUniqueId(e)},
                  {"spaceId", text::Trimmed(e.SpaceId)},
                  {"nodeId", std::string(nodeId)},
                  {"convId", e.ConvId},
                  {"convType", e.ConvType},
                  {"orderKey", e.OrderKey},
                  {"isPinned", e.IsPinned != 0},
                  {"unreadCount", e.CalcUnreadCount}};
}

// The order of the tests matters. Take positions from top to bottom A, gate, C, tail, E: A gives
// write+report, C gives write only, and E is skipped while `more` is set, because rows between the
// tail and E may not have been pulled yet. Without `more`, E passes the tail test and is written
// without a report.
std::string_view decideFolderWriteReportGate(const ListItem* item, const ListItem* gate, const ListItem* tail,
                                             bool more) {
  if (!item) return kGateSkipChain;
  if (more && tail && convItemOlderThan(*item, *tail)) return kGateSkipChain;
  // The gate conversation itself is exempt: when it moves below its own stored position it is
  // still reported, since otherwise the host would keep showing it in the old place.
  if (gate && folderItemUniqueId(*item) != folderItemUniqueId(*gate) && convItemOlderThan(*item, *gate))
    return kGateWriteOnly;
  return kGateWriteReport;
}

// False does not prove that an entry exists: a null store, a memos item, an item without an
// identity and a failed lookup give false too. Only a lookup that succeeded and found nothing
// gives true.
bool folderChainLacksItem(const FolderStorePtr& store, const ccontext::ContextPtr& ctx, std::string_view folderId,
                          const ListItem& item) {
  if (!store || isMemosListItem(item)) return false;
  const auto id = folderItemConvIdentity(item);
  if (!id) return false;
  auto found = store->FindFolderConvRelationOnLock(ctx, std::string(folderId), id->convId, id->convType);
  return found && !*found;
}

// Only the conversation id and type parsed from the unique id go into the lookup. A null store, an
// id that does not parse, a failed read and an absent entry all come back as none, so callers
// cannot tell them apart.
std::optional<FolderEntry> findFolderRelationByUnique(const FolderStorePtr& store, const ccontext::ContextPtr& ctx,
                                                      std::string_view folderId, std::string_view uniqueId) {
  if (!store) return std::nullopt;
  const auto id = parseFolderUniqueId(uniqueId);
  if (!id) return std::nullopt;
  auto found = store->FindFolderConvRelationOnLock(ctx, std::string(folderId), id->convId, id->convType);
  if (!found) return std::nullopt;
  return *found;
}

std::optional<ListItem> folderRelationGateItem(const FolderStorePtr& store, const ccontext::ContextPtr& ctx,
                                               std::string_view nodeId, std::string_view folderId,
                                               std::string_view uniqueId) {
  auto e = findFolderRelationByUnique(store, ctx, folderId, uniqueId);
  if (!e) return std::nullopt;
  return folderRelationToGateItem(nodeId, *e);
}

std::optional<ListItem> folderRelationTailItem(const FolderStorePtr& store, const ccontext::ContextPtr& ctx,
                                               std::string_view nodeId, std::string_view folderId) {
  if (!store) return std::nullopt;
  auto tail = store->FindFolderConvRelationTailOnLock(ctx, std::string(folderId));
  // The first test catches a failed read, the second an empty chain.
  if (!tail || !*tail) return std::nullopt;
  return folderRelationToGateItem(nodeId, **tail);
}

ListItems hydrateFolderRelations(core::CoreInstance& inst, const ccontext::ContextPtr& ctx, std::string_view tId,
                                 std::string_view nodeId, const std::vector<FolderEntry>& entries) {
  if (entries.empty()) return {};
  const auto store = folderStoreOf(&inst);
  if (!store) return {};
  auto rows = store->GetLocalConversations(ctx, keysOf(entries));
  if (!rows) return {};
  // The map points into *rows, so that vector must stay alive and unchanged until the loop over
  // the entries has finished.
  std::unordered_map<std::string, const model_struct::LocalConversation*> byUnique;
  for (const auto& row : *rows)
    byUnique.emplace(conv_item::buildConvUniqueID(conv_events::convSpaceOf(inst, row), row.ConvType, row.ConvId), &row);
  ListItems out;
  out.reserve(entries.size());
  conv_events::ListItemCache cache;
  // Filled for the whole batch before the loop and then passed to each conversion, so all items
  // draw on one shared cache.
  cache.readLatestMessages(inst, ctx, *rows);
  for (const auto& e : entries) {
    auto it = byUnique.find(entryUniqueId(e));
    if (it == byUnique.end()) continue;
    // A conversion that gives no item drops the entry as well, so the result can be shorter than
    // `entries` even when each row was found.
    if (auto item = conv_events::localConversationToListItem(inst, ctx, tId, nodeId, *it->second, &cache))
      out.push_back(std::move(*item));
  }
  return out;
}

ListItems itemsFromFolderChain(core::CoreInstance& inst, std::string_view tId, std::string_view nodeId,
                               std::string_view folderId) {
  const auto store = folderStoreOf(&inst);
  if (!store) return {};
  const auto ctx = guard::instCtx(&inst, tId);
  // The limit 0 stands for no limit here; the paged readers below pass a positive one.
  auto entries = store->ListFolderConvRelationsOnLock(ctx, std::string(folderId), 0);
  if (!entries) return {};
  return hydrateFolderRelations(inst, ctx, tId, nodeId, *entries);
}

// Pages on until enough entries have hydrated. With want = 20 and three rows gone from the first
// 20 entries, the first round gives 17 items, the second starts after entry 20, adds three and
// stops. A failed read ends the loop and returns what was gathered so far.
ListItems firstItemsOfFolderChain(core::CoreInstance& inst, std::string_view tId, std::string_view nodeId,
                                  std::string_view folderId, size_t want) {
  const auto store = folderStoreOf(&inst);
  if (!store || want == 0) return {};
  const auto ctx = guard::instCtx(&inst, tId);
  const std::string folder(folderId);
  ListItems out;
  std::optional<FolderEntry> after;
  while (out.size() < want) {
    auto page = after ? store->ListFolderConvRelationsLaterThanOnLock(ctx, folder, *after, kStorePage)
                      : store->ListFolderConvRelationsOnLock(ctx, folder, kStorePage);
    if (!page || page->empty()) break;
    for (auto& item : hydrateFolderRelations(inst, ctx, tId, nodeId, *page)) {
      if (out.size() == want) break;
      out.push_back(std::move(item));
    }
    // A short page means the chain has ended, which saves a further read that would come back
    // empty.
    if (page->size() < static_cast<size_t>(kStorePage)) break;
    // The position is the last entry read, not the last item produced; entries that gave no item
    // are therefore not read again.
    after = page->back();
  }
  return out;
}

ListItems loadFolderOlderPageFromStore(core::CoreInstance& inst, std::string_view tId, std::string_view nodeId,
                                       std::string_view folderId, std::string_view afterUniqueId, int32_t limit) {
  const auto store = folderStoreOf(&inst);
  if (!store) return {};
  const auto ctx = guard::instCtx(&inst, tId);
  const std::string folder(folderId);
  const auto anchor = findFolderRelationByUnique(store, ctx, folder, afterUniqueId);
  // The limit counts entries, not items, so entries that do not hydrate make the returned page
  // shorter.
  const int32_t n = limit > 0 ? limit : kStorePage;
  auto entries = anchor ? store->ListFolderConvRelationsLaterThanOnLock(ctx, folder, *anchor, n)
                        : store->ListFolderConvRelationsOnLock(ctx, folder, n);
  if (!entries) return {};
  return hydrateFolderRelations(inst, ctx, tId, nodeId, *entries);
}

// Only the ids and types of the pulled conversations are used; the content comes from the local
// rows. The pulled data must therefore have been stored before this is called, or the items show
// the older local state, and conversations without a row are missing.
ListItems localItemsForPullVOs(core::CoreInstance& inst, const ccontext::ContextPtr& ctx, std::string_view tId,
                               std::string_view nodeId, std::string_view folderId,
                               const std::vector<vymodel::ConvVO>& convs) {
  if (convs.empty()) return {};
  const auto store = folderStoreOf(&inst);
  if (!store) return {};
  std::vector<model_struct::LocalConvKey> keys;
  keys.reserve(convs.size());
  for (const auto& c : convs) keys.push_back({c.convId, c.convType});
  auto rows = store->GetLocalConversations(ctx, keys);
  if (!rows) return {};
  ListItems out;
  conv_events::ListItemCache cache;
  cache.readLatestMessages(inst, ctx, *rows);
  for (const auto& row : *rows) {
    if (conv_events::shouldOmitFromConvList(&row)) continue;
    auto item = conv_events::localConversationToListItem(inst, ctx, tId, nodeId, row, &cache);
    if (item && matchConvFolderItem(folderId, *item)) out.push_back(std::move(*item));
  }
  // Rows come in the order the store returns them, which need not be list order, hence the sort at
  // the end.
  sortFolderConvListItems(out);
  return out;
}

std::optional<ListItem> sharedMemosListItem(core::CoreInstance& inst, const ccontext::ContextPtr* ctx,
                                            std::string_view tId, std::string_view nodeId) {
  const auto store = folderStoreOf(&inst);
  if (!store) return std::nullopt;
  // Both a null pointer and a pointer to an empty context fall back to the instance's context.
  const auto base = ctx && *ctx ? *ctx : guard::instCtx(&inst, tId);
  // The read is bound to "main" whatever space the caller is in, which is what makes this one
  // memos conversation appear in all spaces.
  const auto mainCtx = ccontext::WithBoundSpaceId(base, "main");
  auto row = store->GetLocalConversation(mainCtx, std::string(conv_item::specialConvId(conv_item::kConvMemos)),
                                         conv_item::kConvMemos);
  if (!row || conv_events::shouldOmitFromConvList(&*row)) return std::nullopt;
  conv_events::ListItemCache cache;
  return conv_events::localConversationToListItem(inst, mainCtx, tId, nodeId, *row, &cache);
}

ListItems withSharedMemos(core::CoreInstance& inst, const ccontext::ContextPtr* ctx, std::string_view tId,
                          std::string_view nodeId, std::string_view folderId, ListItems items) {
  if (normalizeFolder(folderId) != kFolderAll) return items;
  ListItems out;
  auto memos = sharedMemosListItem(inst, ctx, tId, nodeId);
  if (memos) out.push_back(std::move(*memos));
  // Memos items already in the list are removed so that the shared one cannot appear twice. When
  // there is no shared item, the result holds no memos item at all.
  for (auto& item : items)
    if (!isMemosListItem(item)) out.push_back(std::move(item));
  return out;
}

errs::Error replaceFolderStore(core::CoreInstance& inst, const ccontext::ContextPtr& ctx, std::string_view,
                               std::string_view nodeId, std::string_view folderId, const FolderSyncStatePtr& state,
                               const ListItems& items, int64_t baseline, std::string_view cursor, bool hasMore) {
  const auto store = folderStoreOf(&inst);
  // Without a store or a state nothing is written and the result is null, the same as success.
  if (!store || !state) return nullptr;
  const std::string writeId = folderRelationWriteId(folderId);
  const bool unread = normalizeFolder(folderId) == kFolderUnread;
  std::vector<FolderEntry> entries;
  ListItems kept;
  for (const auto& item : items) {
    if (isMemosListItem(item)) continue;
    // Entries for "filter_unread" go to the "all" chain, so they are not tested against the unread
    // filter.
    if (!unread && !matchConvFolderItem(folderId, item)) continue;
    auto e = folderRelationFromItem(nodeId, writeId, item);
    if (!e) continue;
    entries.push_back(std::move(*e));
    // Collected in step with `entries`, so the report window below can only land on an item whose
    // entry was stored. With nothing kept, the window becomes the empty id.
    kept.push_back(item);
  }
  // A chain half replaced, or a position ahead of the chain it describes, would hide rows until the
  // next reset: the state moves only with the chain.
  if (auto err = store->ReplaceFolderConvRelationsOnLock(ctx, writeId, entries)) return err;
  {
    std::lock_guard lock(state->mu);
    state->initialized = true;
    state->baseline = baseline;
    state->cursor = std::string(cursor);
    state->hasMore = hasMore;
    state->lastedReportUniqueId = folderReportWindowBottomUniqueId(kept);
  }
  persistFolderSyncState(&inst, state);
  return nullptr;
}

// Returns the number of upserts that succeeded, which includes updates of existing entries. For a
// page of 20 with one memos item and two items that no longer match the folder, it gives at most
// 17. Failed upserts are not counted and do not stop the loop.
int appendFolderStorePageItems(core::CoreInstance& inst, const ccontext::ContextPtr& ctx, std::string_view nodeId,
                               std::string_view folderId, const ListItems& items) {
  // Compared as given, without normalising, so the caller has to pass an already normalised folder
  // id.
  if (folderId == kFolderUnread) return 0;
  const auto store = folderStoreOf(&inst);
  if (!store) return 0;
  int added = 0;
  for (const auto& item : items) {
    if (isMemosListItem(item)) continue;
    auto e = folderRelationFromItem(nodeId, folderId, item);
    if (!e) continue;
    if (matchConvFolderItem(folderId, item)) {
      if (!store->UpsertFolderConvRelationOnLock(ctx, *e)) ++added;
    } else {
      (void)store->DeleteFolderConvRelationOnLock(ctx, e->FolderId, e->ConvId, e->ConvType);
    }
  }
  return added;
}

void mergeFolderStoreItems(core::CoreInstance& inst, std::string_view tId, std::string_view nodeId,
                           std::string_view folderId, const FolderSyncStatePtr& state, const ListItems& items) {
  if (!state || folderId == kFolderUnread) return;
  const auto store = folderStoreOf(&inst);
  if (!store) return;
  const auto ctx = guard::instCtx(&inst, tId);
  // The plan is worked out completely before the first write, and its writes then go to the store
  // in a single call.
  const auto plan = planFolderMerge(inst, store, ctx, tId, nodeId, folderId, state, items);
  // An entry that fails is ignored, as one written alone would be.
  (void)store->WriteFolderMergeOnLock(ctx, plan.writes, {});
}

std::string folderReportWindowBottomUniqueId(const ListItems& items) {
  if (items.empty()) return {};
  // Sorts a copy because the input may be in any order and the caller's own order must survive.
  ListItems sorted = items;
  sortFolderConvListItems(sorted);
  return folderItemUniqueId(sorted.back());
}

void alignFolderReportWindow(core::CoreInstance& inst, const FolderSyncStatePtr& state, const ListItems& items) {
  // An empty page leaves the old window and the last action key in place, and nothing is
  // persisted.
  if (!state || items.empty()) return;
  const std::string bottom = folderReportWindowBottomUniqueId(items);
  if (bottom.empty()) return;
  {
    std::lock_guard lock(state->mu);
    state->lastedReportUniqueId = bottom;
    // With the key gone, the next action runs even if it equals the last one; an "enter" repeated
    // after a fresh page load is not dropped as a duplicate.
    state->lastActionDedupKey.clear();
  }
  persistFolderSyncState(&inst, state);
}

}  // namespace pc::api_impl::conv_folder
