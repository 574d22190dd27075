// The group routes of the development node: create, invite, kick, dismiss, quit, transfer,
// set_admin, members and invite_friends under /platform/space/group/. Each answers only the current
// access token of the node's token routes (1501 otherwise), records every request and answers a
// default: create a `group` built from the request, members a page of `total` and `members`, the
// others an empty object. Failures are scripted on the route table (RouteTable::Script) with the
// answers below, which replace the route's handler.
#pragma once

#include <mutex>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/devnode/node_http.h"
#include "tools/devnode/platform_auth_routes.h"
#include "tools/devnode/route_table.h"

namespace pc::devnode {

inline constexpr const char* kGroupRoutePrefix = "/platform/space/group/";
inline constexpr const char* kAuditLogPath = "/platform/space/audit/log";

class GroupRoutes {
 public:
  // The route names below kGroupRoutePrefix.
  static const std::vector<std::string>& Names();
  // kGroupRoutePrefix + name.
  static std::string Path(const std::string& name);

  // Installs every route on `routes`; both objects must outlive the listener's use of this one.
  GroupRoutes(RouteTable& routes, PlatformAuthRoutes& auth);

  // The `data` a route answers from now on (create: the whole data object, "group" included).
  void SetData(const std::string& name, nlohmann::json data);
  // The members page: `total` and the member rows.
  void SetMembers(int64_t total, nlohmann::json members);

  // The decoded bodies of the requests a route received, in arrival order (null for a body that
  // is not JSON).
  std::vector<nlohmann::json> Bodies(const std::string& name) const;
  std::vector<NodeRequest> Requests(const std::string& name) const;

  // Scripted answers for RouteTable::Script.
  static ScriptedAnswer Failure(int code, const std::string& strCode, const std::string& message);
  static ScriptedAnswer NullData();
  // An HTTP 200 whose body is no JSON at all.
  static ScriptedAnswer NotJSON();

  // ---- profile, controls, join applications and audit log (group_profile_routes.cpp) ----
  // update_info, set_nickname, groupProfileInfoGet, joined, join, self_apply_status, apply_list,
  // apply_respond below kGroupRoutePrefix, and "audit_log" served at kAuditLogPath.
  static const std::vector<std::string>& ProfileNames();
  // The path a profile route is served at.
  static std::string ProfilePath(const std::string& name);
  // The status text join and self_apply_status answer (`{"status": ...}`).
  void SetStatus(const std::string& name, const std::string& status);
  // The application page: rows under data.requests, or at the top level when `topLevel`.
  void SetApplyList(nlohmann::json rows, bool topLevel, bool hasMore = false, const std::string& cntCursor = "");
  // Member rows of an owner, an administrator and two ordinary members, for relations naming
  // "mem-owner" as owner and "mem-admin" as administrator.
  static nlohmann::json EveryRoleMembers();

 private:
  NodeResponse Answer(const std::string& name, const NodeRequest& req);
  void ServeProfileRoutes(RouteTable& routes);

  PlatformAuthRoutes& auth_;
  mutable std::mutex mu_;
  std::map<std::string, nlohmann::json> data_;
  std::map<std::string, std::vector<NodeRequest>> requests_;
};

}  // namespace pc::devnode
