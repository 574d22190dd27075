// Reads a conversation row the signed-in engine stored, straight from the account database under
// the host's base directory (read-only, beside the running engine).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "signed_in_host.h"

namespace pc::hostsim {

struct StoredConversation {
  int64_t isPinned = 0;
  int64_t hideTime = 0;
  int64_t status = 0;
  int64_t markUnread = 0;
  std::string localDraftText;
  std::string extProp;
  int64_t recvOpt = 0;
  int64_t readUiSeq = 0;
  std::string avatar;
  std::string showName;
};

// The row of (convType, convId); none when there is none or no account database yet.
std::optional<StoredConversation> ReadStoredConversation(const SignedInHost& host, int32_t convType,
                                                         const std::string& convId);

// Overwrites the row's "ext_prop" as another writer of the column would; false when there is no
// such row or no account database yet.
bool WriteStoredConversationExtProp(const SignedInHost& host, int32_t convType, const std::string& convId,
                                    const std::string& extProp);

// Runs `statements` in order on the account database, as a test seeding rows beside the running
// engine; the first failure's text, or "" when all ran.
std::string ExecOnAccountDatabase(const SignedInHost& host, const std::vector<std::string>& statements);

// The rows of one query on the account database, each column as text (NULL as ""); none when
// there is no account database yet or the query fails.
std::vector<std::vector<std::string>> QueryAccountDatabase(const SignedInHost& host, const std::string& sql);

}  // namespace pc::hostsim
