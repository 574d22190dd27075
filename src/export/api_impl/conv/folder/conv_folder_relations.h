// Between list items and the folder chains of the relation store: entries made from items, the
// write/report gate of changed items, replacing, appending and merging chains, and reading chains
// back as list items (hydration), with the shared memos item on top of "all".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compat/vymodel/conversation.h"
#include "export/api_impl/conv/folder/conv_folder_page_state.h"
#include "export/api_impl/conv/folder/folder_items.h"
#include "export/api_impl/conv/folder/folder_store_access.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::conv_folder {

// The chain a folder writes to: trimmed, "all" when blank, and "all" for "filter_unread".
std::string folderRelationWriteId(std::string_view folderId);
// None for a memos item or an item without a conversation id.
std::optional<FolderEntry> folderRelationFromItem(std::string_view nodeId, std::string_view folderId,
                                                  const ListItem& item);
// The minimal item an entry is compared as.
ListItem folderRelationToGateItem(std::string_view nodeId, const FolderEntry& entry);

inline constexpr std::string_view kGateSkipChain = "skipChain";
inline constexpr std::string_view kGateWriteOnly = "writeOnly";
inline constexpr std::string_view kGateWriteReport = "write+report";
std::string_view decideFolderWriteReportGate(const ListItem* item, const ListItem* gate, const ListItem* tail,
                                             bool more);
// The item resolves to a conversation that the folder's chain has no entry for.
bool folderChainLacksItem(const FolderStorePtr& store, const ccontext::ContextPtr& ctx, std::string_view folderId,
                          const ListItem& item);

std::optional<FolderEntry> findFolderRelationByUnique(const FolderStorePtr& store, const ccontext::ContextPtr& ctx,
                                                      std::string_view folderId, std::string_view uniqueId);
std::optional<ListItem> folderRelationGateItem(const FolderStorePtr& store, const ccontext::ContextPtr& ctx,
                                               std::string_view nodeId, std::string_view folderId,
                                               std::string_view uniqueId);
std::optional<ListItem> folderRelationTailItem(const FolderStorePtr& store, const ccontext::ContextPtr& ctx,
                                               std::string_view nodeId, std::string_view folderId);

// Entries as list items, in entry order: one read of all their rows; entries whose row is gone
// are left out.
ListItems hydrateFolderRelations(core::CoreInstance& inst, const ccontext::ContextPtr& ctx, std::string_view tId,
                                 std::string_view nodeId, const std::vector<FolderEntry>& entries);
// The whole chain as list items.
ListItems itemsFromFolderChain(core::CoreInstance& inst, std::string_view tId, std::string_view nodeId,
                               std::string_view folderId);
// The first `want` hydrated items of the chain, read in pages so that a long chain is not read
// whole; entries whose row is gone do not count.
ListItems firstItemsOfFolderChain(core::CoreInstance& inst, std::string_view tId, std::string_view nodeId,
                                  std::string_view folderId, size_t want);
// Up to `limit` (20 when not positive) items after the entry of `afterUniqueId`; from the top of
// the chain when that entry is not stored (any more).
ListItems loadFolderOlderPageFromStore(core::CoreInstance& inst, std::string_view tId, std::string_view nodeId,
                                       std::string_view folderId, std::string_view afterUniqueId, int32_t limit);
// The list items of pulled server conversations that the folder shows, in list order.
ListItems localItemsForPullVOs(core::CoreInstance& inst, const ccontext::ContextPtr& ctx, std::string_view tId,
                               std::string_view nodeId, std::string_view folderId,
                               const std::vector<vymodel::ConvVO>& convs);

// The memos conversation's item, read in "main"; none when absent or left out of the list.
std::optional<ListItem> sharedMemosListItem(core::CoreInstance& inst, const ccontext::ContextPtr* ctx,
                                            std::string_view tId, std::string_view nodeId);
// On "all" (or blank): memos items replaced by the shared memos item in front; else unchanged.
ListItems withSharedMemos(core::CoreInstance& inst, const ccontext::ContextPtr* ctx, std::string_view tId,
                          std::string_view nodeId, std::string_view folderId, ListItems items);

// A fresh first page becomes the folder's chain, all or nothing. On success the state takes the
// answer's position and a report window at the lowest stored item, and is persisted; on failure
// (the chain could not be replaced) the state is left as it was and the error is returned.
errs::Error replaceFolderStore(core::CoreInstance& inst, const ccontext::ContextPtr& ctx, std::string_view tId,
                               std::string_view nodeId, std::string_view folderId, const FolderSyncStatePtr& state,
                               const ListItems& items, int64_t baseline, std::string_view cursor, bool hasMore);
// Entries written for a pulled page; items that left the folder lose their entry.
int appendFolderStorePageItems(core::CoreInstance& inst, const ccontext::ContextPtr& ctx, std::string_view nodeId,
                               std::string_view folderId, const ListItems& items);
// Changed items into the chain through the write/report gate.
void mergeFolderStoreItems(core::CoreInstance& inst, std::string_view tId, std::string_view nodeId,
                           std::string_view folderId, const FolderSyncStatePtr& state, const ListItems& items);

// The unique id of the lowest item in list order; "" for none.
std::string folderReportWindowBottomUniqueId(const ListItems& items);
// Moves the report window to the page's lowest item, forgets the last action, persists.
void alignFolderReportWindow(core::CoreInstance& inst, const FolderSyncStatePtr& state, const ListItems& items);

}  // namespace pc::api_impl::conv_folder
