// Where the folder pages hand over to the custom folders (an empty page until their area installs
// its steps), and a test's view of the pulls asked for.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "export/api_impl/conv/folder/folder_items.h"
#include "export/api_impl/core/instance/core_instance.h"

namespace pc::api_impl::conv_folder {

// Sees each pull asked for (tests); none by default.
using FolderSyncObserver = std::function<void(std::string_view nodeId, std::string_view folderId, int reason)>;
void setFolderSyncObserver(FolderSyncObserver observer);
// Tells the observer, if any, of a pull asked for.
void noteFolderSyncAsked(std::string_view nodeId, std::string_view folderId, int reason);

// The custom folder area's steps, installed at load; empty functions keep the stand-ins.
struct CustomFolderSteps {
  std::function<void(core::CoreInstance&, std::string_view tId, std::string_view nodeId, const ListItems& items,
                     bool deleted)>
      fanout;
  std::function<ListItems(core::CoreInstance&, std::string_view tId, std::string_view nodeId,
                          std::string_view folderId, std::string_view afterUniqueId, int32_t limit)>
      page;
};
void setCustomFolderSteps(CustomFolderSteps steps);

// Changed (or, with `deleted`, removed) conversations handed on to the custom folders; nothing
// while there are none.
void fanoutCustomFolderChanges(core::CoreInstance& inst, std::string_view tId, std::string_view nodeId,
                               const ListItems& items, bool deleted);

// The custom folder's page after `afterUniqueId` ("" from the top), at most `limit` items.
ListItems customFolderPage(core::CoreInstance& inst, std::string_view tId, std::string_view nodeId,
                           std::string_view folderId, std::string_view afterUniqueId, int32_t limit);

}  // namespace pc::api_impl::conv_folder
