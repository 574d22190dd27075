/*
 * Answers conversation requests in a way a test can steer from another thread. Every route ends in
 * one function, which checks the token, records the body, waits while the path is held, and then
 * refuses, fails or succeeds. Settings are kept per path under one mutex, and one condition
 * variable carries news both ways: a request began to wait, or a path was let go.
 */
#include "tools/devnode/conversation_routes.h"

namespace pc::devnode {

const std::vector<std::string>& ConversationRoutes::Paths() {
  static const std::vector<std::string> paths{kSetPath, kDeletePath, kExtConfigSetPath, kGroupUpdateInfoPath};
  return paths;
}

ConversationRoutes::ConversationRoutes(RouteTable& routes, PlatformAuthRoutes& auth) : auth_(auth) {
  for (const std::string& path : Paths()) {
    routes.Handle("POST", path, [this, path](const NodeRequest& r) { return Answer(path, r); });
  }
}

ConversationRoutes::~ConversationRoutes() { ReleaseAll(); }

void ConversationRoutes::ReleaseAll() {
  std::lock_guard lk(mu_);
  // closing_ is not set back, so a later Hold marks its path but keeps no request waiting.
  closing_ = true;
  changed_.notify_all();
}

void ConversationRoutes::Fail(const std::string& path, int32_t code, std::string message) {
  std::lock_guard lk(mu_);
  if (code == 0) {
    failures_.erase(path);
  } else {
    // Fail and FailHttp share one entry per path: the later call replaces the earlier, and a 0
    // given to either clears both kinds.
    failures_[path] = Failure{code, std::move(message), 0};
  }
}

void ConversationRoutes::FailHttp(const std::string& path, int status) {
  std::lock_guard lk(mu_);
  if (status == 0) {
    failures_.erase(path);
  } else {
    failures_[path] = Failure{0, {}, status};
  }
}

void ConversationRoutes::Hold(const std::string& path) {
  std::lock_guard lk(mu_);
  held_[path] = true;
}

void ConversationRoutes::Release(const std::string& path) {
  std::lock_guard lk(mu_);
  held_[path] = false;
  changed_.notify_all();
}

bool ConversationRoutes::WaitHeld(const std::string& path, size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lk(mu_);
  // A path where no request has ever waited has no entry, so even a count of 0 runs to the limit
  // and gives false.
  return changed_.wait_for(lk, limit, [&] {
    auto it = waiting_.find(path);
    return it != waiting_.end() && it->second >= count;
  });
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
  // The token is judged on arrival, before any wait, so a token change during a hold does not
  // alter this request's answer.
  const bool tokenOk = auth_.HoldsCurrentToken(req);
  std::unique_lock lk(mu_);
  bodies_[path].push_back(req.body);
  if (held_[path] && !closing_) {
    ++waiting_[path];
    changed_.notify_all();
    changed_.wait(lk, [&] { return closing_ || !held_[path]; });
    --waiting_[path];
  }
  if (!tokenOk) {
    return PlatformAuthRoutes::TokenExpiredResponse();
  }
  // Looked up after the wait, so a failure set while the request is held still applies to it.
  if (auto it = failures_.find(path); it != failures_.end()) {
    if (it->second.httpStatus != 0) {
      return NodeResponse::Json(it->second.httpStatus, R"({"message":"server error"})");
    }
    const nlohmann::json answer{{"code", it->second.code}, {"strCode", "REFUSED"}, {"message", it->second.message}};
    return NodeResponse::Json(200, answer.dump());
  }
  return NodeResponse::Json(200, R"({"code":0})");
}

}  // namespace pc::devnode
