// Announces a changed signed-in node list to the host on the application-wide event queue.
#pragma once

#include <string_view>

namespace pc::api_impl::logined_nodes {

// "OnLoginedNodesChanged" with the full list; nothing while no core with an instance is active.
void emitLoginedNodesChanged(std::string_view operationId);
// Makes the manager's change announcements go through emitLoginedNodesChanged.
void InstallLoginedNodesEmitter();

}  // namespace pc::api_impl::logined_nodes
