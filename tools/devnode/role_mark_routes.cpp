/*
 * Serves one POST route from a map of lists keyed by space id, which tests may change while the
 * node runs. A request is logged, checked for its token, then for its body, and only then looked
 * up.
 */
#include "tools/devnode/role_mark_routes.h"

namespace pc::devnode {

RoleMarkRoutes::RoleMarkRoutes(RouteTable& routes, PlatformAuthRoutes& auth) : auth_(auth) {
  routes.Handle("POST", kPath, [this](const NodeRequest& r) { return Answer(r); });
}

void RoleMarkRoutes::SetList(const std::string& spaceId, nlohmann::json list) {
  std::lock_guard lk(mu_);
  lists_[spaceId] = std::move(list);
}

void RoleMarkRoutes::SetEmpty(const std::string& spaceId) {
  std::lock_guard lk(mu_);
  lists_[spaceId] = nullptr;
}

NodeResponse RoleMarkRoutes::Answer(const NodeRequest& req) {
  // Logged ahead of the checks, so refused requests show up in Bodies and Count too.
  log_.Append(req);
  if (!auth_.HoldsCurrentToken(req))
    return PlatformAuthRoutes::TokenExpiredResponse();
  const auto body = nlohmann::json::parse(req.body, nullptr, false);
  // A body that failed to parse is not an object either, so it ends here.
  if (!body.is_object() || !body.contains("spaceId") || !body["spaceId"].is_string())
    return NodeResponse::Json(200, R"({"code":1001,"message":"bad body"})");
  std::lock_guard lk(mu_);
  auto it = lists_.find(body["spaceId"].get<std::string>());
  if (it == lists_.end()) return NodeResponse::Json(404, R"({"code":404,"message":"no route"})");
  if (it->second.is_null()) return NodeResponse::Json(200, R"({"code":0,"message":"ok"})");
  return NodeResponse::Json(200, nlohmann::json{{"code", 0}, {"data", it->second}}.dump());
}

}  // namespace pc::devnode
