/*
 * Serves the complaint routes through one handler bound to each route's name, which also keys the
 * data to answer and the log of bodies. The constructor fills data_ for every name before a
 * request can come in, and SetData replaces an entry under mu_.
 */
#include "tools/devnode/complaint_routes.h"

namespace pc::devnode {

const std::vector<std::string>& ComplaintRoutes::Names() {
  static const std::vector<std::string> names{"submit", "list", "get", "revoke"};
  return names;
}

std::string ComplaintRoutes::Path(const std::string& name) { return kComplaintRoutePrefix + name; }

ComplaintRoutes::ComplaintRoutes(RouteTable& routes, PlatformAuthRoutes& auth) : auth_(auth) {
  for (const auto& name : Names()) {
    // The default data carries the route's name, so an answer shows which route produced it.
    data_[name] = {{"complaintId", "cmp-1"}, {"route", name}};
    routes.Handle("POST", Path(name), [this, name](const NodeRequest& r) { return Answer(name, r); });
  }
}

void ComplaintRoutes::SetData(const std::string& name, nlohmann::json data) {
  std::lock_guard lk(mu_);
  data_[name] = std::move(data);
}

std::vector<nlohmann::json> ComplaintRoutes::Bodies(const std::string& name) const {
  std::lock_guard lk(mu_);
  auto it = bodies_.find(name);
  return it == bodies_.end() ? std::vector<nlohmann::json>{} : it->second;
}

NodeResponse ComplaintRoutes::Answer(const std::string& name, const NodeRequest& req) {
  // Checked before the body is logged, so a request with a stale token leaves no entry in Bodies.
  if (!auth_.HoldsCurrentToken(req)) {
    return PlatformAuthRoutes::TokenExpiredResponse();
  }
  std::lock_guard lk(mu_);
  auto body = nlohmann::json::parse(req.body, nullptr, false);
  bodies_[name].push_back(body.is_discarded() ? nlohmann::json() : std::move(body));
  return NodeResponse::Json(200, nlohmann::json{{"code", 0}, {"data", data_[name]}}.dump());
}

}  // namespace pc::devnode
