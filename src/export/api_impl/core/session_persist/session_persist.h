// Writing, updating and removing the session store's records of a signed-in slot (tokens, the
// signed-in list entry with its account snapshot, the node record), and binding an instance to
// its selected slot.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compat/session/records.h"
#include "export/api_impl/core/platform_session/base/session_host.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::session_persist {

using platform_session::PlatformSessionHost;
using platform_session::SessionAccount;

// Raises "OnLoginedNodesChanged" (sent only while an active core exists); installed by start-up.
void SetLoginedNodesChangedEmitter(std::function<void()> fn);
void emitLoginedNodesChanged();
// The process's known nodes (newest search first); installed by start-up. None by default.
void SetKnownNodesSource(std::function<std::vector<session::Json>()> fn);
// The known nodes as the installed source gives them; none without a source.
std::vector<session::Json> knownNodes();

// Saves a full signed-in slot: tokens, the selected list entry with the snapshot built from
// `cache`, the node record with the instance's endpoints; then raises the change event. A
// failure to save the tokens or the entry is logged at error level, the rest of the save still
// runs, and the first such failure is returned (the sign-in path hands it to the host).
errs::Error persistLoginSession(PlatformSessionHost* host, std::string_view nodeId, std::string_view accountId,
                                std::string_view accessToken, std::string_view refreshToken,
                                const std::optional<SessionAccount>& cache);

// The stored record of the node (or a new one) with these addresses and the known node's netInfo.
void persistCurrentNode(std::string_view nodeId, std::string_view platformAPI, std::string_view imAPI,
                        std::string_view imWS);
void persistNodeKV(const session::Json& node);

// Removes the entry and its tokens and ends the slot's session generation.
void removeLoginSessionKV(std::string_view nodeId, std::string_view accountId);
// removeLoginSessionKV, then the change event.
void removeLoginSession(std::string_view nodeId, std::string_view accountId);

// Rewrites the account's snapshot from the cache, keeping the stored nickname, avatar and version.
void persistAccountInfoSnapshot(std::string_view accountId, std::string_view spaceId,
                                const std::optional<SessionAccount>& cache);
// Rewrites the snapshot keeping only nickname and avatar; true when an entry was replaced and the
// cache's version differs from the stored one.
bool writeAccountSlot(const std::optional<SessionAccount>& cache);
// Updates nickname (trimmed) and avatar of the stored snapshot; raises the change event when an
// entry was replaced.
void writeMainMemberFaceToSlot(std::string_view accountId, std::string_view nickname,
                               const session::AvatarRef& avatar);
// Whether the signed-in list holds exactly (node, account), both trimmed. No list is no entry; a
// list that cannot be read counts as holding it, so a read failure never hides a live slot.
bool hasLoginedEntry(std::string_view nodeId, std::string_view accountId);
// The first stored snapshot of the account on any node.
std::optional<session::PersistedAccount> loginedAccountSnapshot(std::string_view accountId);

// The snapshot of a cache, with nickname and avatar taken from the stored snapshot.
session::PersistedAccount snapshotFromCache(const SessionAccount& cache);

// The trimmed selectNodeId of the instance ("" without one).
std::string coreSelectNodeId(const PlatformSessionHost* host);
// A blank node does nothing; a blank account changes only the node of the selection.
void bindSelectSlot(PlatformSessionHost* host, std::string_view nodeId, std::string_view accountId);
// The stored node record's id for the entry's node, else the entry's trimmed node id.
std::string loginedEntryNodeId(const session::LoginedAccountEntry* entry);

}  // namespace pc::api_impl::session_persist
