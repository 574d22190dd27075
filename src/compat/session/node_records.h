// Saved node records and the server node version of each node.
//
// A node record never keeps its sign-in prefills (they hold passwords): `recentLoginedAccounts`
// is stripped when a node is saved or read, and AttachRecentLoginedAccounts puts the protected
// prefills back whenever a node is handed to the host.
#pragma once

#include <expected>
#include <string_view>

#include "compat/session/records.h"
#include "tools/errs/errs.h"

namespace pc::session {

inline constexpr std::string_view kRecentLoginedAccountsField = "recentLoginedAccounts";

// Nothing happens for a node that is not an object or has a blank `nodeId`.
errs::Error SaveNode(const Json& node);
// "empty nodeId" for a blank identifier; a record with a blank `nodeId` gets the asked one.
std::expected<Json, errs::Error> LoadNode(std::string_view nodeId);
// A copy of `node` whose `recentLoginedAccounts` is the node's stored prefill list; a node with no
// stored prefills keeps what it carried. A null node stays null.
Json AttachRecentLoginedAccounts(const Json& node);

// Nothing happens when either is blank; the version is stored trimmed, as plain text.
errs::Error SaveServerNodeVer(std::string_view nodeId, std::string_view version);
std::expected<std::string, errs::Error> LoadServerNodeVer(std::string_view nodeId);

// The trimmed `nodeId` of a node object (key matched without regard to case), or "".
std::string NodeIdOf(const Json& node);

}  // namespace pc::session
