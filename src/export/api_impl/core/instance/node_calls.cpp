/*
 * Forwards the node, joined-space and folder-list methods of Core to the bodies in one installed
 * NodeCalls set. Each call takes a fresh copy of the set and falls back to DefaultCore when its
 * field is empty. One macro serves the methods that answer through a callback, the other those
 * that return a string.
 */
#include "export/api_impl/core/instance/node_calls.h"

#include <utility>

#include "export/api_impl/core/instance/core.h"
#include "export/api_impl/core/instance/installed_calls.h"

namespace pc::api_impl::core {
namespace {

NodeCalls installedNodeCalls() { return InstalledCalls<NodeCalls>::Get(); }

}  // namespace

// Replaces the whole set, so a field left empty goes back to the default answer.
void SetNodeCalls(const NodeCalls& calls) { InstalledCalls<NodeCalls>::Set(calls); }

// Bodies here take the Core as a pointer, and the callback is passed on without a move; only the
// default path gives it away.
#define PC_NODE_CALL_ASYNC(Method, field)                                                                  \
  void Core::Method(const std::string& params, const std::string& operationId,                           \
                    api_intf::RltCallbackPtr callback) {                                                  \
    if (auto fn = installedNodeCalls().field) return fn(this, params, operationId, callback);             \
    DefaultCore::Method(params, operationId, std::move(callback));                                        \
  }
// No callback here: the body's string is the answer, so it must be ready on return.
#define PC_NODE_CALL_SYNC(Method, field)                                                                   \
  std::string Core::Method(const std::string& params, const std::string& operationId) {                  \
    if (auto fn = installedNodeCalls().field) return fn(this, params, operationId);                       \
    return DefaultCore::Method(params, operationId);                                                      \
  }

PC_NODE_CALL_ASYNC(GetLoginedNodes, getLoginedNodes)
PC_NODE_CALL_ASYNC(SortLoginedNodes, sortLoginedNodes)
PC_NODE_CALL_ASYNC(GetNodeList, getNodeList)
PC_NODE_CALL_ASYNC(GetConvFolderList, getConvFolderList)
PC_NODE_CALL_SYNC(GetPersistentConnStatusSync, getPersistentConnStatusSync)
PC_NODE_CALL_SYNC(GetJoinedSpaceCache, getJoinedSpaceCache)
PC_NODE_CALL_ASYNC(NodeJoinedSpaceList, nodeJoinedSpaceList)
PC_NODE_CALL_ASYNC(SearchNodeById, searchNodeById)

#undef PC_NODE_CALL_ASYNC
#undef PC_NODE_CALL_SYNC

}  // namespace pc::api_impl::core
