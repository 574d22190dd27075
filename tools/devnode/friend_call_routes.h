// The friend request and friendship routes of the development node under /platform/space/friend/:
// apply, respond, applyDelete, apply_list, delete and remarkUpdate. Each answers only the current
// access token of the node's token routes (1501 otherwise), records the request and answers
// the route's data, or an answer without data. By default apply_list answers an empty page and the
// others no data. Failures are scripted on the route table (RouteTable::Script).
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/devnode/node_http.h"
#include "tools/devnode/platform_auth_routes.h"
#include "tools/devnode/request_log.h"
#include "tools/devnode/route_table.h"

namespace pc::devnode {

inline constexpr const char* kFriendCallRoutePrefix = "/platform/space/friend/";

class FriendCallRoutes {
 public:
  // The route names below kFriendCallRoutePrefix.
  static const std::vector<std::string>& Names();
  static std::string Path(const std::string& name);

  // Installs every route on `routes`; both objects must outlive the listener's use of this one.
  FriendCallRoutes(RouteTable& routes, PlatformAuthRoutes& auth);

  // The data a route answers from now on; none: the answer has no `data` member.
  void SetData(const std::string& name, std::optional<nlohmann::json> data);
  // apply answers {"becameFriend": became}.
  void SetBecameFriend(bool became);
  // The request page: rows under data.requests, or at the top level when `topLevel`.
  void SetApplyList(nlohmann::json rows, bool topLevel, bool hasMore = false, const std::string& cntCursor = "");

  // The decoded bodies a route received, in arrival order (null for a body that is not JSON).
  std::vector<nlohmann::json> Bodies(const std::string& name) const;
  // Requests of every route together that carried the current token.
  size_t Count() const { return log_.Count(); }

 private:
  NodeResponse Answer(const std::string& name, const NodeRequest& req);

  PlatformAuthRoutes& auth_;
  mutable std::mutex mu_;
  std::map<std::string, std::optional<nlohmann::json>> data_;
  RequestLog log_;  // requests with the current token
};

}  // namespace pc::devnode
