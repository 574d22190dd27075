/*
 * Fills a complete table with this area's functions and hands it over in one SetNodeCalls, so a
 * concurrent core call sees the previous table or the full new one; running it again just stores
 * the same entries.
 */
#include "export/api_impl/core/ops/install.h"

#include "export/api_impl/core/instance/node_calls.h"
#include "export/api_impl/core/ops/joined_space_ops.h"
#include "export/api_impl/core/ops/node_ops.h"
#include "export/api_impl/core/ops/node_search.h"

namespace pc::api_impl::core_ops {

void InstallNodeCalls() {
  core::NodeCalls calls;
  calls.getLoginedNodes = &GetLoginedNodes;
  calls.sortLoginedNodes = &SortLoginedNodes;
  calls.getNodeList = &GetNodeList;
  calls.getConvFolderList = &GetConvFolderList;
  calls.getPersistentConnStatusSync = &GetPersistentConnStatusSync;
  calls.getJoinedSpaceCache = &GetJoinedSpaceCache;
  calls.nodeJoinedSpaceList = &NodeJoinedSpaceList;
  calls.searchNodeById = &SearchNodeById;
  core::SetNodeCalls(calls);
}

}  // namespace pc::api_impl::core_ops
