// The host operations about signed-in nodes, the known node list, the folder tabs and the long
// connection: each core operation of that name hands its call to the function here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "export/api_impl/core/instance/core.h"
#include "export/api_intf/rlt_callback.h"

namespace pc::api_impl::core_ops {

void GetLoginedNodes(const core::Core* c, const std::string& params, const std::string& tId,
                     const api_intf::RltCallbackPtr& cb);
void SortLoginedNodes(const core::Core* c, const std::string& params, const std::string& tId,
                      const api_intf::RltCallbackPtr& cb);
void GetNodeList(const core::Core* c, const std::string& params, const std::string& tId,
                 const api_intf::RltCallbackPtr& cb);
void GetConvFolderList(const core::Core* c, const std::string& params, const std::string& tId,
                       const api_intf::RltCallbackPtr& cb);
std::string GetPersistentConnStatusSync(const core::Core* c, const std::string& params, const std::string& tId);

// The folder tabs shown for the instance and the unread count of the space the interface shows;
// an empty list and 0 until the folder and unread areas install their sources.
using FolderTabsSource = std::vector<nlohmann::json> (*)(const core::CoreInstance& inst);
using BadgeUnreadSource = int32_t (*)(const core::CoreInstance& inst);
void SetFolderTabsSource(FolderTabsSource source);
void SetBadgeUnreadSource(BadgeUnreadSource source);

}  // namespace pc::api_impl::core_ops
