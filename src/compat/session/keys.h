// Keys of the session store, all in the blank scope of the shared key-value store.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "compat/session/records.h"

namespace pc::session {

inline constexpr std::string_view kLoginedListKey = "logined_list";
// Where logined lists that no longer decode are kept before a new list replaces them: this
// prefix, "_", the time of the backup in Unix milliseconds, and "_<n>" from the second backup of
// the same millisecond on, so that no backup ever replaces another.
inline constexpr std::string_view kLoginedListBackupKey = "logined_list_undecodable_backup";
// Appended piece by piece: g++ 12 at -O1 falsely reports an out-of-bounds copy (-Warray-bounds)
// for a temporary string joined with operator+ once this is inlined beside other string code.
inline std::string LoginedListBackupKey(int64_t unixMillis, int attempt) {
  std::string key(kLoginedListBackupKey);
  key += '_';
  key += std::to_string(unixMillis);
  if (attempt > 1) {
    key += '_';
    key += std::to_string(attempt);
  }
  return key;
}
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
