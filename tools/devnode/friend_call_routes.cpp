/*
 * Serves a family of friend routes through one handler that looks up its answer by route name. The
 * setters replace the stored data under the lock, and Answer checks the token, logs the request
 * and wraps the data in a code 0 envelope.
 */
#include "tools/devnode/friend_call_routes.h"

namespace pc::devnode {

const std::vector<std::string>& FriendCallRoutes::Names() {
  static const std::vector<std::string> names{"apply", "respond", "applyDelete", "apply_list", "delete",
                                              "remarkUpdate"};
  return names;
}

std::string FriendCallRoutes::Path(const std::string& name) { return kFriendCallRoutePrefix + name; }

FriendCallRoutes::FriendCallRoutes(RouteTable& routes, PlatformAuthRoutes& auth) : auth_(auth) {
  SetApplyList(nlohmann::json::array(), false);
  for (const auto& name : Names()) {
    routes.Handle("POST", Path(name), [this, name](const NodeRequest& r) { return Answer(name, r); });
  }
}

void FriendCallRoutes::SetData(const std::string& name, std::optional<nlohmann::json> data) {
  std::lock_guard lk(mu_);
  data_[name] = std::move(data);
}

void FriendCallRoutes::SetBecameFriend(bool became) { SetData("apply", nlohmann::json{{"becameFriend", became}}); }

void FriendCallRoutes::SetApplyList(nlohmann::json rows, bool topLevel, bool hasMore, const std::string& cntCursor) {
  nlohmann::json page{{"hasMore", hasMore}, {"cntCursor", cntCursor}, {"lastCursor", ""}, {"total", 0}};
  if (topLevel) {
    page["requests"] = std::move(rows);
  } else {
    // Answer puts this page under the envelope's own data member, so the rows arrive at
    // data.data.requests here and at data.requests when topLevel is set.
    page["data"] = {{"requests", std::move(rows)}};
  }
  SetData("apply_list", std::move(page));
}

std::vector<nlohmann::json> FriendCallRoutes::Bodies(const std::string& name) const {
  return log_.JsonBodies(Path(name));
}

NodeResponse FriendCallRoutes::Answer(const std::string& name, const NodeRequest& req) {
  // Checked before logging, so a refused request reaches neither Count nor Bodies.
  if (!auth_.HoldsCurrentToken(req)) return PlatformAuthRoutes::TokenExpiredResponse();
  log_.Append(req);
  std::lock_guard lk(mu_);
  nlohmann::json envelope{{"code", 0}};
  // A route never set gets an empty optional inserted here, which reads the same as one set to no
  // data.
  if (const auto& data = data_[name]) envelope["data"] = *data;
  return NodeResponse::Json(200, envelope.dump());
}

}  // namespace pc::devnode
