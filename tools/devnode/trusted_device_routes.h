// The trusted-device routes of the development node under "/platform/node/account/": the list of
// devices the platform trusts for the account, the long-term device record, and the removal of a
// device. Every route is authenticated (1501 unless "Atk" is the token routes' current access
// token) and records its requests. The node answers whatever device list a test sets, in any of
// the forms a platform writes (times as seconds, milliseconds or text, flags as text or numbers).
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/devnode/node_http.h"
#include "tools/devnode/platform_auth_routes.h"
#include "tools/devnode/route_table.h"

namespace pc::devnode {

inline constexpr const char* kTrustedDevicesRoutePath = "/platform/node/account/trusted_devices";
inline constexpr const char* kLongTermDeviceRoutePath = "/platform/node/account/longTermDevice/detail";
inline constexpr const char* kTrustedDeviceKickRoutePath = "/platform/node/account/trusted_devices/kick";

class TrustedDeviceRoutes {
 public:
  // Installs the routes on `routes`; both objects must outlive the listener's use of this one.
  TrustedDeviceRoutes(RouteTable& routes, PlatformAuthRoutes& auth);

  // The "data" of the list answer (default {"devices":[]}); null sends no "data".
  void SetDevicesData(nlohmann::json data);
  // The "data" of the long-term device answer (default an object).
  void SetLongTermData(nlohmann::json data);
  // The next request of any of these routes answers 1501 whatever its token.
  void ExpireNext();

  std::vector<NodeRequest> Requests(const std::string& path) const;

 private:
  NodeResponse Handle(const std::string& path, const NodeRequest& req);

  PlatformAuthRoutes& auth_;
  mutable std::mutex mu_;
  nlohmann::json devices_data_ = {{"devices", nlohmann::json::array()}};
  nlohmann::json long_term_data_ = {{"deviceId", "dev-long"}, {"deviceName", "Workstation"}, {"since", 1700000000}};
  bool expire_next_ = false;
  std::vector<std::pair<std::string, NodeRequest>> requests_;
};

}  // namespace pc::devnode
