// The development node and the account of the end-to-end runs, and the checks they share.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tools/devnode/dev_node.h"

namespace pc::e2e {

inline constexpr const char* kAccountDatabaseFile = "Ombrix_v32.db";

// The demo's scenario as the runs use it: the node, its account and the peer that replies.
struct Demo {
  std::string nodeId;
  std::string accountId;
  std::string email;
  std::string password;
  std::string peerId;
  std::string peerReply;
  std::string hashShare;  // of the single chat with the peer
};
// Loaded once from the demo scenario file; a scenario that lacks a part fails the calling test.
const Demo& DemoScenario();

// Node search on its fixed port (the development configuration's), the node named as in the scenario.
devnode::DevNodeOptions NodeOptions();
// On a started node: the demo scenario (account, conversation detail, peer, token rule).
bool PrepareNode(devnode::DevNode& node, std::string* error);

// AuthLoginByPassword's parameters for the scenario's account.
std::string PasswordParams(const std::string& taskId);

// "0x" and lower-case hexadecimal digits without leading zeros.
bool IsCorePointerText(const std::string& text);
// The upgrade request as one text: query, then every header as " name=value".
std::string HandshakeText(const devnode::NodeRequest& request);

// Whether the base directory's session store holds `key` (of the blank scope), read from a copy.
bool StoreHoldsKey(const std::filesystem::path& base, const std::string& key, int32_t envType);
// No secret in any log file or key-value file below `base` (and there are such files to look at).
void ExpectNoSecretsOnDisk(const std::filesystem::path& base, const std::vector<std::string>& secrets);

}  // namespace pc::e2e
