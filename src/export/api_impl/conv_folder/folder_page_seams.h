// Where the folder pages hand over to the remote pull and to the custom folders. Until those are
// built here, the pull only logs what it would start and a custom folder has an empty page.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "export/api_impl/conv_folder/folder_items.h"
#include "export/api_impl/core/core_instance.h"

namespace pc::api_impl::conv_folder {

// Starts the folder's background pull (never for "filter_unread" and custom folders).
void triggerFolderConvSync(core::CoreInstance& inst, std::string_view tId, std::string_view nodeId,
                           std::string_view folderId, int reason);
// Sees each pull asked for (tests); none by default.
using FolderSyncObserver = std::function<void(std::string_view nodeId, std::string_view folderId, int reason)>;
void setFolderSyncObserver(FolderSyncObserver observer);

// The custom folder's page after `afterUniqueId` ("" from the top), at most `limit` items.
ListItems customFolderPage(core::CoreInstance& inst, std::string_view tId, std::string_view nodeId,
                           std::string_view folderId, std::string_view afterUniqueId, int32_t limit);

}  // namespace pc::api_impl::conv_folder
