// The node-search service of the development node: checks the X-Discovery-* signature of every
// request and answers /discovery, /app-version and /client-log-sts (each replaceable through the
// listener's route table).
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tools/devnode/listener.h"

namespace pc::devnode {

// One log store the default /client-log-sts answer names.
struct LogStoreEntry {
  std::string name, endpoint, project, logstore, region;
};

struct DiscoveryServiceConfig {
  std::string secret1;
  std::string secret2;
  std::chrono::seconds max_skew{300};
  std::function<int64_t()> now_unix;  // default: the system clock
};

class DiscoveryService {
 public:
  explicit DiscoveryService(DiscoveryServiceConfig config);

  // The guard for the listener: nullopt when the signature holds, else a 401 answer.
  std::optional<NodeResponse> Check(const NodeRequest& req);
  // Why the last refused request was refused ("" when none was).
  std::string LastRefusal() const;

  // Default answers on the listener's table.
  void InstallRoutes(RouteTable& routes);
  // The node record /discovery answers for a node identifier (lower case).
  void SetNode(const std::string& node_id, std::string node_json);
  // The log stores /client-log-sts names by default (one at "127.0.0.1" until set).
  void SetLogStores(std::vector<LogStoreEntry> stores);

  // The text to sign, as the service rebuilds it from a request.
  static std::string SignedText(const NodeRequest& req, const std::string& timestamp, const std::string& nonce);
  static std::string HmacHex(const std::string& key, const std::string& text);

 private:
  DiscoveryServiceConfig config_;
  mutable std::mutex mu_;
  std::map<std::string, std::string> nodes_;
  std::vector<LogStoreEntry> log_stores_{{"track", "127.0.0.1", "dev-project", "dev-track", "dev"}};
  std::set<std::string> seen_nonces_;
  std::string last_refusal_;
};

}  // namespace pc::devnode
