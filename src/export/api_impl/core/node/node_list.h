// The process's known server nodes (newest search first) and the server version of each node.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "compat/session/records.h"

namespace pc::api_impl::node {

// A copy of the list, read under its lock (empty when none).
std::vector<session::Json> listNodes();
// Rebuilds the list from the stored searched ids and their records (unreadable records skipped);
// a failed or empty id list leaves the list as it is.
void loadNodesFromKV();
// Puts the node first (replacing its earlier entry), stores it and moves its id to the front of
// the searched ids.
void upsertNode(const session::Json& node);

// Records a changed server version in memory and, when it differs from the stored one, in the store.
void applyServerNodeVer(std::string_view nodeId, std::string_view version, std::string_view path);
// Rebuilds the version table from the store for the searched nodes and the signed-in nodes.
void loadServerNodeVersFromKV();
// The recorded version ("" when none).
std::string serverNodeVerOf(std::string_view nodeId);

}  // namespace pc::api_impl::node
