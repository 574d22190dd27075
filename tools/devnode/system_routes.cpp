/*
 * Answers four platform routes through one handler, which is given the route's path and whether it
 * needs a token. A request is logged first, then checked for its token, then matched against a
 * pending one-shot failure, and last answered with the data stored for its path. The log, the
 * failures and the data share mu_, so a test can change or read them while the node is serving.
 */
#include "tools/devnode/system_routes.h"

namespace pc::devnode {
namespace {

NodeResponse SystemEnvelope(const nlohmann::json& envelope) {
  NodeResponse r = NodeResponse::Json(200, envelope.dump());
  r.headers.emplace_back("nodeVer", kAuthNodeVer);
  return r;
}

}  // namespace

SystemRoutes::SystemRoutes(RouteTable& routes, PlatformAuthRoutes& auth) : auth_(auth) {
  data_[kPwdRightRoutePath] = {{"mfaEnabled", false}};
  data_[kRecoveryRoutePath] = nullptr;
  data_[kFriendApplyReplyRoutePath] = nullptr;
  data_[kFriendProfileUpdateRoutePath] = {{"remark", "dev-remark"}};
  for (const auto& [path, authenticated] : {std::pair{kPwdRightRoutePath, false}, std::pair{kRecoveryRoutePath, false},
                                            std::pair{kFriendApplyReplyRoutePath, true},
                                            std::pair{kFriendProfileUpdateRoutePath, true}}) {
    // The path is copied into the closure as a string because it is the key into the data, failure
    // and request stores at each call.
    routes.Handle("POST", path, [this, p = std::string(path), a = authenticated](const NodeRequest& r) {
      return Handle(p, a, r);
    });
  }
}

void SystemRoutes::SetData(const std::string& path, nlohmann::json data) {
  std::lock_guard lk(mu_);
  data_[path] = std::move(data);
}

void SystemRoutes::FailNext(const std::string& path, int code, std::string strCode) {
  std::lock_guard lk(mu_);
  fail_next_[path] = {code, std::move(strCode)};
}

std::vector<NodeRequest> SystemRoutes::Requests(const std::string& path) const {
  std::lock_guard lk(mu_);
  std::vector<NodeRequest> out;
  for (const auto& [p, r] : requests_) {
    if (p == path) out.push_back(r);
  }
  return out;
}

std::vector<nlohmann::json> SystemRoutes::Bodies(const std::string& path) const {
  std::vector<nlohmann::json> out;
  // Requests takes and releases mu_ itself, so this method must not hold the lock when calling it;
  // parsing then runs on a copy.
  for (const auto& r : Requests(path)) {
    auto body = nlohmann::json::parse(r.body, nullptr, false);
    out.push_back(body.is_discarded() ? nlohmann::json() : std::move(body));
  }
  return out;
}

NodeResponse SystemRoutes::Handle(const std::string& path, bool authenticated, const NodeRequest& req) {
  // Asked before mu_ is taken, so the token check does not run under this object's lock.
  const bool tokenOk = auth_.HoldsCurrentToken(req);
  std::lock_guard lk(mu_);
  // Logged ahead of the checks, so requests refused for their token or by a scripted failure show
  // up in Requests and Bodies too.
  requests_.emplace_back(path, req);
  if (authenticated && !tokenOk) {
    return SystemEnvelope({{"code", 1501}, {"strCode", "TOKEN_EXPIRED"}, {"message", "token expired"}});
  }
  // A failure serves one request and is then erased. A request refused above for its token does
  // not use it up.
  if (auto f = fail_next_.find(path); f != fail_next_.end()) {
    const Failure failure = f->second;
    fail_next_.erase(f);
    return SystemEnvelope({{"code", failure.code}, {"strCode", failure.strCode}, {"message", "refused"}});
  }
  nlohmann::json envelope{{"code", 0}};
  if (const auto& data = data_[path]; !data.is_null()) envelope["data"] = data;
  return SystemEnvelope(envelope);
}

}  // namespace pc::devnode
