// The development node's space announcement route (/platform/space/announce/detail). It answers
// only the current access token of the node's token routes (1501 otherwise), records every body,
// and answers the data the test set: an object, null, an array, any JSON, or a platform error.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/devnode/platform_auth_routes.h"
#include "tools/devnode/route_table.h"

namespace pc::devnode {

class AnnounceRoutes {
 public:
  static constexpr const char* kDetailPath = "/platform/space/announce/detail";

  // Installs the route on `routes`; both objects must outlive the listener's use of this one.
  AnnounceRoutes(RouteTable& routes, PlatformAuthRoutes& auth);

  // The `data` answered from now on (default: an announcement object echoing the asked id).
  void SetData(nlohmann::json data);
  // The answer leaves `data` out.
  void SetNoData();
  // A platform error (code, strCode, message) answered from now on; none: answers data again.
  void SetError(std::optional<nlohmann::json> error);

  // The decoded bodies received, in arrival order (null for a body that is not JSON).
  std::vector<nlohmann::json> Bodies() const;

 private:
  NodeResponse Answer(const NodeRequest& req);

  PlatformAuthRoutes& auth_;
  mutable std::mutex mu_;
  std::optional<nlohmann::json> data_;  // none: the default object
  bool noData_ = false;
  std::optional<nlohmann::json> error_;
  std::vector<nlohmann::json> bodies_;
};

}  // namespace pc::devnode
