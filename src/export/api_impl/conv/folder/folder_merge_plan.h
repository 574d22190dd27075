// Changed items merged into a folder's chain in two steps: everything the write/report gate needs
// is read first, then the entries of every folder of one update are written in one transaction,
// and the gate and the tail after that write are told from what was read where they can be.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "export/api_impl/conv/folder/conv_folder_page_state.h"
#include "export/api_impl/conv/folder/folder_items.h"
#include "export/api_impl/conv/folder/folder_store_access.h"

namespace pc::api_impl::conv_folder {

// One folder's part of a merge, as its chain stood before the write.
struct FolderMergePlan {
  std::string folderId;
  std::string bottom;  // the report window's bottom the gate was read for
  std::optional<ListItem> gate;
  bool tailRead = false;
  std::vector<FolderEntry> tailRows;  // the chain's last entries, the last first
  // Per conversation (id, type) met: whether the chain had no entry for it.
  std::map<std::pair<std::string, int32_t>, bool> lacked;
  std::vector<FolderEntry> writes;

  // The item resolves to a conversation that the chain had no entry for.
  bool lackedItem(const ListItem& item) const;
};

// Reads the gate, the tail and each item's entry once, logs each item's gate decision and
// collects the entries to write. Writes nothing.
FolderMergePlan planFolderMerge(core::CoreInstance& inst, const FolderStorePtr& store, const ccontext::ContextPtr& ctx,
                                std::string_view tId, std::string_view nodeId, std::string_view folderId,
                                const FolderSyncStatePtr& state, const ListItems& items);

// The gate of the report window `bottom` and the chain's tail once the plan's entries are written
// (`written`: every entry of the write landed). Read again only where the plan cannot tell: the
// window moved, its own entry was rewritten, or the rewritten entries leave the tail unknown.
std::optional<ListItem> folderGateAfterMerge(const FolderStorePtr& store, const ccontext::ContextPtr& ctx,
                                             std::string_view nodeId, const FolderMergePlan& plan,
                                             std::string_view bottom, bool written);
std::optional<ListItem> folderTailAfterMerge(const FolderStorePtr& store, const ccontext::ContextPtr& ctx,
                                             std::string_view nodeId, const FolderMergePlan& plan, bool written);

// The stored form of an initialised state; none (with a warning for a blank space or folder)
// when it has no position to store.
std::optional<model_struct::LocalFolderConvPageState> storedFolderSyncState(core::CoreInstance& inst,
                                                                           const FolderSyncStatePtr& state);

}  // namespace pc::api_impl::conv_folder
