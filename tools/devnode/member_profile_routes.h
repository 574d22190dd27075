// The development node's profile of another member of a space (/platform/space/member/profileDetail):
// answers the record set for the asked account with the asked `groupId` added, as the platform
// echoes it; an unknown account, or every account in the null mode, answers data null. Answers only
// the current access token (1501 otherwise), records every request, and can refuse with a platform
// code.
#pragma once

#include <cstdint>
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

class MemberProfileRoutes {
 public:
  static constexpr const char* kPath = "/platform/space/member/profileDetail";

  // Installs the route on `routes`; both objects must outlive the listener's use of this one.
  MemberProfileRoutes(RouteTable& routes, PlatformAuthRoutes& auth);

  // The record answered for the account (its trimmed `accountId` in the request names it).
  void SetProfile(const std::string& accountId, nlohmann::json record);
  // Every answer carries data null (false: the records again).
  void SetNullData(bool on);
  // Every later request is refused with this platform code (0: answered again).
  void Refuse(int32_t platformCode);

  // The decoded bodies received, in arrival order (null for a body that is not JSON).
  std::vector<nlohmann::json> Bodies() const { return log_.JsonBodies(kPath); }
  size_t Count() const { return log_.CountPath(kPath); }

 private:
  NodeResponse Answer(const NodeRequest& req);

  PlatformAuthRoutes& auth_;
  RequestLog log_;
  mutable std::mutex mu_;
  std::map<std::string, nlohmann::json> profiles_;
  bool nullData_ = false;
  int32_t refuseCode_ = 0;
};

}  // namespace pc::devnode
