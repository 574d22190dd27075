// The development node's own member profile route of a space: POST
// /platform/space/member/profileUpdate. Answers only the current access token of the node's token
// routes (1501 otherwise), records the decoded body and answers {} as data, or a scripted platform
// refusal.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/devnode/node_http.h"
#include "tools/devnode/platform_auth_routes.h"
#include "tools/devnode/route_table.h"

namespace pc::devnode {

class SpaceMemberRoutes {
 public:
  static constexpr const char* kProfileUpdatePath = "/platform/space/member/profileUpdate";

  SpaceMemberRoutes(RouteTable& routes, PlatformAuthRoutes& auth);

  // The decoded bodies received with the current token, in arrival order (null for one that is not JSON).
  std::vector<nlohmann::json> ProfileUpdates() const;
  // Every answer refuses with this platform code (0: accepts again). Refused bodies are recorded too.
  void RefuseProfileUpdates(int32_t platformCode);

 private:
  NodeResponse Answer(const NodeRequest& req);

  PlatformAuthRoutes& auth_;
  mutable std::mutex mu_;
  std::vector<nlohmann::json> bodies_;
  int32_t refuseCode_ = 0;
};

}  // namespace pc::devnode
