/*
 * Routes node operations of the core to functions installed at run time. SetNodeCalls stores a
 * table of them under a mutex; the macros generate Core methods that copy the table on each call
 * and run the matching entry, or the DefaultCore method when that entry is null. Calls made before
 * anything is installed therefore take the default path.
 */
#include "export/api_impl/core/node_calls.h"

#include <mutex>

#include "export/api_impl/core/core.h"

namespace pc::api_impl::core {
namespace {

// Made on first use: the installing area runs from a static initialiser of another file, which
// may run before this file's globals would be constructed.
struct InstalledNodeCalls {
  std::mutex mu;
  NodeCalls calls;
};
InstalledNodeCalls& nodeCallsHolder() {
  static InstalledNodeCalls holder;
  return holder;
}

// Returns a copy so the mutex is free again before the operation runs; a slow operation blocks
// nobody, and one that calls SetNodeCalls does not deadlock.
NodeCalls installedNodeCalls() {
  auto& h = nodeCallsHolder();
  std::lock_guard lock(h.mu);
  return h.calls;
}

}  // namespace

void SetNodeCalls(const NodeCalls& calls) {
  auto& h = nodeCallsHolder();
  std::lock_guard lock(h.mu);
  // Replaces the whole table: an entry that is null in `calls` drops the function installed
  // before.
  h.calls = calls;
}

// The callback is moved only on the default path, after the installed function was found to be
// null.
#define PC_NODE_CALL_ASYNC(Method, field)                                                                  \
  void Core::Method(const std::string& params, const std::string& operationId,                           \
                    api_intf::RltCallbackPtr callback) {                                                  \
    if (auto fn = installedNodeCalls().field) return fn(this, params, operationId, callback);             \
    DefaultCore::Method(params, operationId, std::move(callback));                                        \
  }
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

#undef PC_NODE_CALL_ASYNC
#undef PC_NODE_CALL_SYNC

}  // namespace pc::api_impl::core
