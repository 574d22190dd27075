// Every request a listener received, in arrival order.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/devnode/node_http.h"

namespace pc::devnode {

class RequestLog {
 public:
  void Append(NodeRequest req);
  std::vector<NodeRequest> Snapshot() const;
  size_t Count() const;
  // The bodies of one path's requests decoded as JSON, in arrival order (null for a body that is not
  // JSON).
  std::vector<nlohmann::json> JsonBodies(const std::string& path) const;
  // Count of requests for one path.
  size_t CountPath(const std::string& path) const;
  // Waits until at least n requests arrived; false when `limit` passed first (a safety net for
  // a broken test, not a timing check).
  bool WaitForCount(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
  void Clear();

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<NodeRequest> entries_;
};

}  // namespace pc::devnode
