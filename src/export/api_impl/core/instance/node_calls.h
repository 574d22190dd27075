// The signed-in node, node list, folder tab, connection state and joined-space calls of the call
// interface are built above this package (they need the guards, the manager and the session
// store); that area installs its bodies here when the library loads. Until then the calls keep
// their "not implemented" answers.
#pragma once

#include <string>

#include "export/api_intf/rlt_callback.h"

namespace pc::api_impl::core {

class Core;

struct NodeCalls {
  using Async = void (*)(const Core* core, const std::string& params, const std::string& tId,
                         const api_intf::RltCallbackPtr& cb);
  using Sync = std::string (*)(const Core* core, const std::string& params, const std::string& tId);
  Async getLoginedNodes = nullptr;
  Async sortLoginedNodes = nullptr;
  Async getNodeList = nullptr;
  Async getConvFolderList = nullptr;
  Sync getPersistentConnStatusSync = nullptr;
  Sync getJoinedSpaceCache = nullptr;
  Async nodeJoinedSpaceList = nullptr;
  Async searchNodeById = nullptr;
};
void SetNodeCalls(const NodeCalls& calls);

}  // namespace pc::api_impl::core
