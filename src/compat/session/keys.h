// Keys of the session store, all in the blank scope of the shared key-value store.
#pragma once

#include <string>
#include <string_view>

#include "compat/session/records.h"

namespace pc::session {

inline constexpr std::string_view kLoginedListKey = "logined_list";
// Where a logined list that no longer decodes is kept before a new list replaces it.
inline constexpr std::string_view kLoginedListBackupKey = "logined_list_undecodable_backup";
inline constexpr std::string_view kRecentSearchedNodesKey = "recent_searched_nodes";
inline constexpr size_t kMaxRecentLogins = 20;

// "token_" + trimmed node + "_" + trimmed account.
inline std::string SlotTokenKey(std::string_view nodeId, std::string_view accountId) {
  return "token_" + TrimSpace(nodeId) + "_" + TrimSpace(accountId);
}
inline std::string RecentLoginsKey(std::string_view nodeId) { return "recent_logined_accounts_" + TrimSpace(nodeId); }
inline std::string NodeKey(std::string_view nodeId) { return "nodeSaveKey_" + TrimSpace(nodeId); }
inline std::string ServerNodeVerKey(std::string_view nodeId) { return "serverNodeVer_" + TrimSpace(nodeId); }

}  // namespace pc::session
