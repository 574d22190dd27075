#include "tools/devnode/conversation_routes.h"

namespace pc::devnode {

ConversationRoutes::ConversationRoutes(RouteTable& routes, PlatformAuthRoutes& auth) : auth_(auth) {
  for (const std::string path : {kSetPath, kDeletePath}) {
    routes.Handle("POST", path, [this, path](const NodeRequest& r) { return Answer(path, r); });
  }
}

void ConversationRoutes::Fail(const std::string& path, int32_t code, std::string message) {
  std::lock_guard lk(mu_);
  if (code == 0) {
    failures_.erase(path);
  } else {
    failures_[path] = {code, std::move(message)};
  }
}

std::vector<nlohmann::json> ConversationRoutes::Bodies(const std::string& path) const {
  std::lock_guard lk(mu_);
  std::vector<nlohmann::json> out;
  auto it = bodies_.find(path);
  if (it == bodies_.end()) return out;
  for (const auto& raw : it->second) {
    auto body = nlohmann::json::parse(raw, nullptr, false);
    out.push_back(body.is_discarded() ? nlohmann::json() : body);
  }
  return out;
}

NodeResponse ConversationRoutes::Answer(const std::string& path, const NodeRequest& req) {
  const auto atk = req.Header("Atk");
  const std::string current = auth_.AccessToken();
  const bool tokenOk = atk && !current.empty() && *atk == current;
  std::lock_guard lk(mu_);
  bodies_[path].push_back(req.body);
  if (!tokenOk) {
    return NodeResponse::Json(200, R"({"code":1501,"strCode":"TOKEN_EXPIRED","message":"token expired"})");
  }
  if (auto it = failures_.find(path); it != failures_.end()) {
    const nlohmann::json answer{{"code", it->second.first}, {"strCode", "REFUSED"}, {"message", it->second.second}};
    return NodeResponse::Json(200, answer.dump());
  }
  return NodeResponse::Json(200, R"({"code":0})");
}

}  // namespace pc::devnode
