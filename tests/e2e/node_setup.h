// The development node and the account of the end-to-end runs, and the checks they share.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tools/devnode/dev_node.h"

namespace pc::e2e {

inline constexpr const char* kNodeId = "devnode";
inline constexpr const char* kEmail = "e2e@example.com";
inline constexpr const char* kPassword = "Pw-e2e-secret";
inline constexpr const char* kAccountId = "acc-e2e";
inline constexpr const char* kAccountDatabaseFile = "Ombrix_v32.db";

// Node search on its fixed port (the development configuration's), the node known as kNodeId.
devnode::DevNodeOptions NodeOptions();
// On a started node: the account's sign-in answers and the long connection taking only the
// node's current token.
bool PrepareNode(devnode::DevNode& node, std::string* error);

// AuthLoginByPassword's parameters for the account.
std::string PasswordParams(const std::string& taskId);

// What a node search would have stored: the node's record in the base directory's store.
void SeedNodeRecord(const std::filesystem::path& base, devnode::DevNode& node);

// "0x" and lower-case hexadecimal digits without leading zeros.
bool IsCorePointerText(const std::string& text);
// The upgrade request as one text: query, then every header as " name=value".
std::string HandshakeText(const devnode::NodeRequest& request);

// Whether the base directory's session store holds `key` (of the blank scope), read from a copy.
bool StoreHoldsKey(const std::filesystem::path& base, const std::string& key, int32_t envType);
// No secret in any log file or key-value file below `base` (and there are such files to look at).
void ExpectNoSecretsOnDisk(const std::filesystem::path& base, const std::vector<std::string>& secrets);

}  // namespace pc::e2e
