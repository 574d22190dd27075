// The folder tab the host opened last on a node. Folder list events reach the host only for that
// tab; before any tab is opened on a node every tab counts as open.
#pragma once

#include <string>
#include <string_view>

#include "export/api_impl/core/instance/core_instance.h"

namespace pc::api_impl::conv_events {

inline constexpr std::string_view kFolderAll = "all";

// The folder trimmed, "all" when blank.
std::string normalizeFolderId(std::string_view folderId);

// Stores the tab (trimmed, "all" when blank) for the trimmed node id.
void setActiveConvFolder(core::CoreInstance& inst, std::string_view nodeId, std::string_view folderId);
// The stored tab of the node, "" when none.
std::string activeConvFolder(core::CoreInstance& inst, std::string_view nodeId);
// True when no tab is stored for the node, else whether the stored tab is this folder.
bool shouldReportActiveFolder(core::CoreInstance& inst, std::string_view nodeId, std::string_view folderId);

}  // namespace pc::api_impl::conv_events
