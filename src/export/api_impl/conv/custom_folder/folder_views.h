// What the stored custom folder snapshot shows the host: the settings view, the folder tabs with
// their counts, the pages of a custom folder, and the conversation changes fanned out to the open
// custom tab. Each call reads the conversation list once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "export/api_impl/conv/custom_folder/folder_snapshot.h"
#include "export/api_impl/conv/folder/folder_items.h"
#include "export/api_impl/core/instance/core_instance.h"
#include "pkg/ccontext/context.h"
#include "pkg/db/model_struct/local_store_tables.h"

namespace pc::api_impl::conv_custom_folder {

using conv_folder::ListItem;
using conv_folder::ListItems;
using VisibleConvMap = std::unordered_map<std::string, model_struct::LocalConversation>;

// The local single and group chats the list shows, by member key; empty without an engine or when
// the list cannot be read.
VisibleConvMap visibleConvByKey(const core::CoreInstance& inst, const ccontext::ContextPtr& ctx);

// The sum of the positive display counts of the folder's visible members, muted ones included.
int32_t customFolderUnread(const core::CoreInstance& inst, const convFolderDTO& folder,
                           const VisibleConvMap& visible);

// {"showBar", "unreadEnabled", "version", "folders": [{"folderId", "name", "enabled", "sort",
// "convCount", "convs"}]}, "convCount" counting the visible members only.
nlohmann::ordered_json convFolderSettingView(const core::CoreInstance& inst, const ccontext::ContextPtr& ctx);

// Without the bar none; else "all", "filter_unread" when switched on, then the enabled folders by
// sort value and folder id.
std::vector<nlohmann::json> visibleCustomFolderTabs(core::CoreInstance& inst, const ccontext::ContextPtr& ctx);

// The folder's member conversations as list items in list order, the folder's pin modes applied.
ListItems customFolderListItems(core::CoreInstance& inst, const ccontext::ContextPtr& ctx, std::string_view tId,
                                std::string_view nodeId, std::string_view folderId);
// The items after the one whose unique id is `afterUniqueId` (from the top when blank or unknown),
// at most `limit` of them (20 when not above 0).
ListItems customFolderPage(core::CoreInstance& inst, std::string_view tId, std::string_view nodeId,
                           std::string_view folderId, std::string_view afterUniqueId, int32_t limit);

// Copies of the items that are members of the folder, with the folder's pin modes applied.
ListItems customFolderMatchedItems(const convFolderDTO& folder, const ListItems& items);
// Changed (or removed) conversations reported to each enabled custom folder they belong to, when
// that folder is the node's open tab or no tab is open.
void fanoutCustomFolderChangesWithSnap(core::CoreInstance& inst, std::string_view tId, std::string_view nodeId,
                                       const ListItems& items, bool deleted, const convFolderSnapshot& snap);
void fanoutCustomFolderChanges(core::CoreInstance& inst, std::string_view tId, std::string_view nodeId,
                               const ListItems& items, bool deleted);

// The counts of the enabled custom folders, each sent when it changed (part of the full report).
void reportCustomFolderUnread(core::CoreInstance& inst, const std::string& operationId, std::string_view nodeId);

}  // namespace pc::api_impl::conv_custom_folder
