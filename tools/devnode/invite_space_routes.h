// The development node's routes for invite codes (generate, recognize, reset), group announcements,
// group robots and copies, and the space directory, membership and activation paths. Each answers
// only the current access token of the node's token routes (1501 otherwise), records every request
// and answers, unless the test set data for its path, a generic echo: the request's body as the
// answer's data. Failures are scripted on the route table (RouteTable::Script, with the answers of
// GroupRoutes), which replaces the route's handler.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/devnode/node_http.h"
#include "tools/devnode/platform_auth_routes.h"
#include "tools/devnode/route_table.h"

namespace pc::devnode {

class InviteSpaceRoutes {
 public:
  // Every path served.
  static const std::vector<std::string>& Paths();

  // Installs every route on `routes`; both objects must outlive the listener's use of this one.
  InviteSpaceRoutes(RouteTable& routes, PlatformAuthRoutes& auth);

  // The `data` a path answers from now on instead of the echo (any JSON, null included).
  void SetData(const std::string& path, nlohmann::json data);
  // The raw `data` text a path answers (an empty text leaves `data` out of the answer).
  void SetRawData(const std::string& path, std::string raw);
  // The generate route's `endTime` (a number or a text) beside the echo; none: left out.
  void SetInviteEndTime(std::optional<nlohmann::json> endTime);

  // The decoded bodies a path received, in arrival order (null for a body that is not JSON).
  std::vector<nlohmann::json> Bodies(const std::string& path) const;
  std::vector<NodeRequest> Requests(const std::string& path) const;
  // Requests to any of the paths.
  size_t RequestCount() const;

 private:
  NodeResponse Answer(const std::string& path, const NodeRequest& req);

  PlatformAuthRoutes& auth_;
  mutable std::mutex mu_;
  std::map<std::string, std::string> raw_;  // path → data text
  std::optional<nlohmann::json> endTime_;
  std::map<std::string, std::vector<NodeRequest>> requests_;
};

}  // namespace pc::devnode
