// The development node's role-mark lists: POST {"spaceId"} answers the list object set for that
// space, or no data at all for a space set empty. A space given neither answers 404, as a node
// without the route does. Answers only the current access token (1501 otherwise) and records every
// request.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/devnode/node_http.h"
#include "tools/devnode/platform_auth_routes.h"
#include "tools/devnode/request_log.h"
#include "tools/devnode/route_table.h"

namespace pc::devnode {

class RoleMarkRoutes {
 public:
  static constexpr const char* kPath = "/platform/space/role/mark/list";

  // Installs the route on `routes`; both objects must outlive the listener's use of this one.
  RoleMarkRoutes(RouteTable& routes, PlatformAuthRoutes& auth);

  // The answer's data for the space: {"list": [...]} as given.
  void SetList(const std::string& spaceId, nlohmann::json list);
  // The space is answered with empty data.
  void SetEmpty(const std::string& spaceId);

  // The decoded bodies received, in arrival order (null for a body that is not JSON).
  std::vector<nlohmann::json> Bodies() const { return log_.JsonBodies(kPath); }
  size_t Count() const { return log_.CountPath(kPath); }
  const RequestLog& log() const { return log_; }

 private:
  NodeResponse Answer(const NodeRequest& req);

  PlatformAuthRoutes& auth_;
  RequestLog log_;
  mutable std::mutex mu_;
  std::map<std::string, nlohmann::json> lists_;  // null: empty data
};

}  // namespace pc::devnode
