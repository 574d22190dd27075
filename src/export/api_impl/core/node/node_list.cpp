/*
 * Keeps two process-wide tables in memory, the known nodes and the server version of each node,
 * each behind its own reader-writer lock and backed by the session store. The load functions read
 * the store first and then swap in a finished table, so a reader sees the old or the new one and
 * never a half-built one. Updates change memory first and the store second; a failed store write
 * is logged and not reported to the caller.
 */
#include "export/api_impl/core/node/node_list.h"

#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>

#include "compat/session/logined_list.h"
#include "compat/session/node_records.h"
#include "compat/session/searched_nodes.h"
#include "export/api_impl/core/node/module_log.h"
#include "pkg/ccontext/trim.h"
#include "vylog/biz/biz.h"

namespace pc::api_impl::node {
namespace {

using ccontext::TrimSpace;
using session::Json;

struct Nodes {
  std::shared_mutex mu;
  std::vector<Json> list;
};
// Allocated once and never deleted, so a thread still running at process exit can use it after
// static destructors have run.
Nodes& TheNodes() {
  static auto* n = new Nodes();
  return *n;
}

struct Versions {
  std::shared_mutex mu;
  std::map<std::string, std::string> byNode;
};
Versions& TheVersions() {
  static auto* v = new Versions();
  return *v;
}

}  // namespace

std::vector<Json> listNodes() {
  auto& n = TheNodes();
  std::shared_lock lock(n.mu);
  return n.list;
}

void loadNodesFromKV() {
  auto ids = session::LoadRecentSearchedNodeIds();
  if (!ids || ids->empty()) return;
  // Filled before the lock is taken, so the store reads do not hold up listNodes.
  std::vector<Json> fresh;
  for (const auto& id : *ids) {
    auto record = session::LoadNode(id);
    if (record && record->is_object()) fresh.push_back(std::move(*record));
  }
  auto& n = TheNodes();
  std::unique_lock lock(n.mu);
  n.list = std::move(fresh);
}

void upsertNode(const Json& node) {
  const std::string id = session::NodeIdOf(node);
  if (id.empty()) return;
  auto& n = TheNodes();
  std::unique_lock lock(n.mu);
  // The new entry goes first and the others keep their order: putting b into [a, b, c] gives [b,
  // a, c]. Null entries are dropped on the way.
  std::vector<Json> next{node};
  for (auto& old : n.list) {
    if (!old.is_null() && session::NodeIdOf(old) != id) next.push_back(std::move(old));
  }
  n.list = std::move(next);
  // Still under the list lock, so concurrent upserts reach the store in the order they reached the
  // list. A failure here does not keep the id from being pushed below.
  if (auto err = session::SaveNode(node)) biz::ProcessWarn("", kModule, "persistNodeKV failed err=%v nodeId=%v", err, id);
  if (auto err = session::PushRecentSearchedNode(id)) {
    biz::ProcessWarn("", kModule, "push recent searched node failed err=%v nodeId=%v", err, id);
  }
}

void applyServerNodeVer(std::string_view nodeIdIn, std::string_view versionIn, std::string_view path) {
  const std::string nodeId = TrimSpace(nodeIdIn);
  const std::string version = TrimSpace(versionIn);
  if (nodeId.empty() || version.empty()) return;
  auto& v = TheVersions();
  {
    std::unique_lock lock(v.mu);
    // A node seen for the first time gets an empty slot here; the version is non-empty at this
    // point, so it cannot match and the store is consulted.
    auto& slot = v.byNode[nodeId];
    if (slot == version) return;
    slot = version;
  }
  // Memory may be empty while the store already holds this version, for instance before the table
  // is loaded; comparing again avoids a needless write.
  auto stored = session::LoadServerNodeVer(nodeId);
  const std::string from = stored ? *stored : std::string();
  if (from == version) return;
  if (auto err = session::SaveServerNodeVer(nodeId, version)) {
    biz::ProcessWarn("", kModule, "save serverNodeVer failed err=%v nodeId=%s path=%s ver=%s", err, nodeId, path,
                     version);
    return;
  }
  biz::ProcessInfo("", kModule, "serverNodeVer updated nodeId=%s path=%s from=%s to=%s", nodeId, path, from, version);
}

void loadServerNodeVersFromKV() {
  std::vector<std::string> known;
  std::set<std::string> seen;
  // A node that was both searched and signed in is read from the store once.
  auto add = [&](std::string_view id) {
    std::string t = TrimSpace(id);
    if (!t.empty() && seen.insert(t).second) known.push_back(std::move(t));
  };
  if (auto ids = session::LoadRecentSearchedNodeIds()) {
    for (const auto& id : *ids) add(id);
  }
  if (auto list = session::LoadLoginedList()) {
    for (const auto& e : *list) add(e.NodeId);
  }
  std::map<std::string, std::string> fresh;
  for (const auto& id : known) {
    auto ver = session::LoadServerNodeVer(id);
    if (ver && !ver->empty()) {
      biz::ProcessInfo("", kModule, "serverNodeVer load from kv nodeId=%s ver=%s", id, *ver);
      fresh[id] = *ver;
    }
  }
  if (fresh.empty()) biz::ProcessInfo("", kModule, "serverNodeVer load from kv empty known=%d", known.size());
  auto& v = TheVersions();
  std::unique_lock lock(v.mu);
  // Replaces the table even when nothing was found, unlike loadNodesFromKV, which keeps its list
  // when there are no ids.
  v.byNode = std::move(fresh);
}

std::string serverNodeVerOf(std::string_view nodeId) {
  auto& v = TheVersions();
  std::shared_lock lock(v.mu);
  // Trimmed because the keys were trimmed when stored.
  auto it = v.byNode.find(TrimSpace(nodeId));
  return it == v.byNode.end() ? std::string() : it->second;
}

}  // namespace pc::api_impl::node
