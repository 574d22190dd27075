/*
 * Serves one route that checks the token, keeps the decoded body and then accepts or refuses. mu_
 * covers both the kept bodies and the refusal code, which the handler shares with the calls a test
 * makes.
 */
#include "tools/devnode/space_member_routes.h"

namespace pc::devnode {

SpaceMemberRoutes::SpaceMemberRoutes(RouteTable& routes, PlatformAuthRoutes& auth) : auth_(auth) {
  routes.Handle("POST", kProfileUpdatePath, [this](const NodeRequest& r) { return Answer(r); });
}

std::vector<nlohmann::json> SpaceMemberRoutes::ProfileUpdates() const {
  std::lock_guard lk(mu_);
  return bodies_;
}

void SpaceMemberRoutes::RefuseProfileUpdates(int32_t platformCode) {
  std::lock_guard lk(mu_);
  refuseCode_ = platformCode;
}

NodeResponse SpaceMemberRoutes::Answer(const NodeRequest& req) {
  if (!auth_.HoldsCurrentToken(req)) {
    return PlatformAuthRoutes::TokenExpiredResponse();
  }
  std::lock_guard lk(mu_);
  auto body = nlohmann::json::parse(req.body, nullptr, false);
  // A body that does not parse is kept as null, so the list has one entry for each request that
  // passed the token check.
  bodies_.push_back(body.is_discarded() ? nlohmann::json() : std::move(body));
  // The refusal stays in force until the code is set back to 0, and travels in the envelope under
  // HTTP 200.
  if (refuseCode_ != 0) {
    return NodeResponse::Json(
        200, nlohmann::json{{"code", refuseCode_}, {"strCode", "MEMBER_REFUSED"}, {"message", "refused"}}.dump());
  }
  return NodeResponse::Json(200, R"({"code":0,"data":{}})");
}

}  // namespace pc::devnode
