// The development node's platform routes for one conversation's settings and its deletion. Each
// answers only the current access token of the node's token routes (1501 otherwise), records every
// request, and answers success without data unless a failure code was set for its path.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/devnode/node_http.h"
#include "tools/devnode/platform_auth_routes.h"
#include "tools/devnode/route_table.h"

namespace pc::devnode {

class ConversationRoutes {
 public:
  static constexpr const char* kSetPath = "/platform/space/conversation/set";
  static constexpr const char* kDeletePath = "/platform/space/conversation/delete";

  // Installs both routes on `routes`; both objects must outlive the listener's use of this one.
  ConversationRoutes(RouteTable& routes, PlatformAuthRoutes& auth);

  // From now on the path answers this platform code and message; 0 restores success.
  void Fail(const std::string& path, int32_t code, std::string message = "refused");

  // The decoded bodies a path received, in arrival order (null for a body that is not JSON).
  std::vector<nlohmann::json> Bodies(const std::string& path) const;

 private:
  NodeResponse Answer(const std::string& path, const NodeRequest& req);

  PlatformAuthRoutes& auth_;
  mutable std::mutex mu_;
  std::map<std::string, std::pair<int32_t, std::string>> failures_;
  std::map<std::string, std::vector<std::string>> bodies_;
};

}  // namespace pc::devnode
