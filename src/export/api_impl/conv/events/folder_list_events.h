// The three folder list events toward the host (a page reset, changed rows, deleted rows), each sent
// only for the tab the host has open and each followed by a folder unread report.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "export/api_impl/core/instance/core_instance.h"

namespace pc::api_impl::conv_events {

// List items in the order they are reported.
using ConvListItems = std::vector<nlohmann::ordered_json>;

// "OnFolderConvListPageReset": the folder's new top page ("convList": [] when it has no rows).
void emitFolderConvListPageReset(core::CoreInstance& inst, std::string_view tId, std::string_view nodeId,
                                 std::string_view folderId, const ConvListItems& items);
// "OnFolderConvListChanged": rows to insert or update; nothing for no rows.
void emitFolderConvListChangedItems(core::CoreInstance& inst, std::string_view tId, std::string_view nodeId,
                                    std::string_view folderId, const ConvListItems& items);
// "OnFolderConvListDeleted": one minimal item per removed conversation; nothing for no rows.
void emitFolderConvListDeletedItems(core::CoreInstance& inst, std::string_view tId, std::string_view nodeId,
                                    std::string_view folderId, const ConvListItems& items);

// Queues the full folder unread report on the instance's replace queue.
void queueFolderUnreadReport(core::CoreInstance& inst, std::string_view tId);

}  // namespace pc::api_impl::conv_events
