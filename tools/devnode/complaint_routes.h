// The complaint routes of the development node: submit, list, get and revoke under
// /platform/space/complaint/. Each answers only the current access token of the node's token routes
// (1501 otherwise), records the decoded body and answers the route's data, which a test sets to any
// JSON value (an object by default; null or an array to see what a client makes of them). Failures
// are scripted on the route table (RouteTable::Script).
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/devnode/node_http.h"
#include "tools/devnode/platform_auth_routes.h"
#include "tools/devnode/route_table.h"

namespace pc::devnode {

inline constexpr const char* kComplaintRoutePrefix = "/platform/space/complaint/";

class ComplaintRoutes {
 public:
  // "submit", "list", "get", "revoke".
  static const std::vector<std::string>& Names();
  static std::string Path(const std::string& name);

  ComplaintRoutes(RouteTable& routes, PlatformAuthRoutes& auth);

  // The data the route answers from now on (any JSON value, null included).
  void SetData(const std::string& name, nlohmann::json data);
  // The decoded bodies the route received, in arrival order (null for a body that is not JSON).
  std::vector<nlohmann::json> Bodies(const std::string& name) const;

 private:
  NodeResponse Answer(const std::string& name, const NodeRequest& req);

  PlatformAuthRoutes& auth_;
  mutable std::mutex mu_;
  std::map<std::string, nlohmann::json> data_;
  std::map<std::string, std::vector<nlohmann::json>> bodies_;
};

}  // namespace pc::devnode
