// The development node's update of the own member setting of a space
// (/platform/space/member/setting/update). Answers only the current access token (1501
// otherwise), records every request, and answers {} as data, or a scripted platform refusal.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/devnode/hold_gate.h"
#include "tools/devnode/node_http.h"
#include "tools/devnode/platform_auth_routes.h"
#include "tools/devnode/request_log.h"
#include "tools/devnode/route_table.h"

namespace pc::devnode {

class MemberSettingUpdateRoutes {
 public:
  static constexpr const char* kPath = "/platform/space/member/setting/update";

  // Installs the route on `routes`; both objects must outlive the listener's use of this one.
  MemberSettingUpdateRoutes(RouteTable& routes, PlatformAuthRoutes& auth);

  // Every later update is refused with this platform code (0: accepted again).
  void Refuse(int32_t platformCode);
  // Answers wait (up to the gate's safety limit) until Release; requests are recorded on arrival.
  void Hold() { gate_.Hold(); }
  void Release() { gate_.Release(); }

  // The decoded bodies received, in arrival order (null for a body that is not JSON).
  std::vector<nlohmann::json> Bodies() const { return log_.JsonBodies(kPath); }
  size_t Count() const { return log_.CountPath(kPath); }
  const RequestLog& log() const { return log_; }

 private:
  NodeResponse Answer(const NodeRequest& req);

  PlatformAuthRoutes& auth_;
  RequestLog log_;
  HoldGate gate_;
  mutable std::mutex mu_;
  int32_t refuseCode_ = 0;
};

}  // namespace pc::devnode
