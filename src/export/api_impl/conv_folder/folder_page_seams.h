// Where the folder pages hand over to the custom folders (an empty page until they are built here),
// and a test's view of the pulls asked for.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "export/api_impl/conv_folder/folder_items.h"
#include "export/api_impl/core/core_instance.h"

namespace pc::api_impl::conv_folder {

// Sees each pull asked for (tests); none by default.
using FolderSyncObserver = std::function<void(std::string_view nodeId, std::string_view folderId, int reason)>;
void setFolderSyncObserver(FolderSyncObserver observer);
// Tells the observer, if any, of a pull asked for.
void noteFolderSyncAsked(std::string_view nodeId, std::string_view folderId, int reason);

// Changed (or, with `deleted`, removed) conversations handed on to the custom folders; nothing
// while there are none.
void fanoutCustomFolderChanges(core::CoreInstance& inst, std::string_view tId, std::string_view nodeId,
                               const ListItems& items, bool deleted);

// The custom folder's page after `afterUniqueId` ("" from the top), at most `limit` items.
ListItems customFolderPage(core::CoreInstance& inst, std::string_view tId, std::string_view nodeId,
                           std::string_view folderId, std::string_view afterUniqueId, int32_t limit);

}  // namespace pc::api_impl::conv_folder
