/*
 * Keeps one current token pair and answers refreshes and protected echoes against it. A refresh
 * takes the next scripted step, may wait for ReleaseHeld, and replaces the pair when the request
 * presents the current refresh token; from then on an echo accepts just the new access token. mu_
 * guards the pair, the script and the counters.
 */
#include "tools/devnode/platform_auth_routes.h"

#include <nlohmann/json.hpp>

namespace pc::devnode {
namespace {

NodeResponse Envelope(const nlohmann::json& j) { return NodeResponse::Json(200, j.dump()); }

NodeResponse CodeAnswer(int code, const std::string& str_code, const std::string& message) {
  return Envelope({{"code", code}, {"strCode", str_code}, {"message", message}});
}

}  // namespace

PlatformAuthRoutes::PlatformAuthRoutes(RouteTable& routes) : routes_(routes) {
  routes_.Handle("POST", kRefreshRoutePath, [this](const NodeRequest& req) { return Refresh(req); });
  routes_.Handle("POST", kLoginWithPwdRoutePath, [this](const NodeRequest& req) { return Login(req); });
  routes_.Handle("POST", kLogoutRoutePath, [this](const NodeRequest& req) { return Logout(req); });
}

bool PlatformAuthRoutes::WaitHeld(size_t n, std::chrono::milliseconds guard) const {
  std::unique_lock lk(mu_);
  // held_ never goes down, so requests already released still count towards `n`.
  return held_cv_.wait_for(lk, guard, [&] { return held_ >= n; });
}

void PlatformAuthRoutes::ReleaseHeld() {
  {
    std::lock_guard lk(mu_);
    // Tickets up to this number may go on: with two requests held, 1 and 2 leave, while a later
    // ticket 3 waits for the next release.
    released_ = held_;
  }
  held_cv_.notify_all();
}

void PlatformAuthRoutes::SetTokens(std::string access, std::string refresh) {
  std::lock_guard lk(mu_);
  access_ = std::move(access);
  refresh_ = std::move(refresh);
}

std::string PlatformAuthRoutes::AccessToken() const {
  std::lock_guard lk(mu_);
  return access_;
}

bool PlatformAuthRoutes::HoldsCurrentToken(const NodeRequest& req) const {
  const auto atk = req.Header("Atk");
  std::lock_guard lk(mu_);
  // An unset access token matches nothing, not even an empty "Atk" header.
  return atk && !access_.empty() && *atk == access_;
}

NodeResponse PlatformAuthRoutes::TokenExpiredResponse() { return CodeAnswer(1501, "TOKEN_EXPIRED", "token expired"); }

std::string PlatformAuthRoutes::RefreshToken() const {
  std::lock_guard lk(mu_);
  return refresh_;
}

void PlatformAuthRoutes::ScriptRefresh(std::vector<RefreshStep> steps) {
  std::lock_guard lk(mu_);
  steps_.assign(steps.begin(), steps.end());
}

void PlatformAuthRoutes::AddProtectedEcho(const std::string& method, const std::string& path) {
  routes_.Handle(method, path, [this](const NodeRequest& req) { return Echo(req); });
}

size_t PlatformAuthRoutes::Count(const std::string& method, const std::string& path) const {
  std::lock_guard lk(mu_);
  auto it = counts_.find({method, path});
  return it == counts_.end() ? 0 : it->second;
}

// The caller must hold mu_, as the counters have no lock of their own.
void PlatformAuthRoutes::Note(const NodeRequest& req) { ++counts_[{req.method, req.path}]; }

NodeResponse PlatformAuthRoutes::Refresh(const NodeRequest& req) {
  std::unique_lock lk(mu_);
  Note(req);
  // The default step is NewPair, so a used-up script falls through to the ordinary token check.
  RefreshStep step;
  if (!steps_.empty()) {
    step = steps_.front();
    steps_.pop_front();
  }
  if (step.kind == RefreshStep::Kind::HeldPair) {
    // The ticket is taken and announced before waiting, which wakes WaitHeld. The wait gives up
    // mu_, so other requests can replace the pair meanwhile; the refresh token is therefore
    // compared after the release, against the pair current by then.
    const size_t mine = ++held_;
    held_cv_.notify_all();
    held_cv_.wait(lk, [&] { return released_ >= mine; });
  }
  switch (step.kind) {
    case RefreshStep::Kind::NetworkFailure: {
      NodeResponse r;
      r.reset = true;
      return r;
    }
    case RefreshStep::Kind::Code:
      return CodeAnswer(step.code, step.str_code, step.message);
    case RefreshStep::Kind::BlankToken:
      // The blank pair is sent but not stored, so the node's current tokens stay valid.
      return Envelope({{"code", 0}, {"data", {{"accessToken", " "}, {"refreshToken", "rtk-blank"}}}});
    case RefreshStep::Kind::NewPair:
    case RefreshStep::Kind::HeldPair:
      break;
  }
  auto body = nlohmann::json::parse(req.body, nullptr, false);
  // Unparsable JSON is not an object and ends in 1503. A missing refreshToken reads as "", which
  // would equal an unset refresh_ without the last condition.
  const bool matches = body.is_object() && body.value("refreshToken", std::string()) == refresh_ && !refresh_.empty();
  if (!matches) return CodeAnswer(1503, "TOKEN_INVALID", "token invalid");
  // Starting from zero, the first success yields "atk-1" and "rtk-1"; presenting the replaced
  // refresh token again then gets 1503.
  ++issued_;
  access_ = "atk-" + std::to_string(issued_);
  refresh_ = "rtk-" + std::to_string(issued_);
  return Envelope({{"code", 0}, {"data", {{"accessToken", access_}, {"refreshToken", refresh_}}}});
}

NodeResponse PlatformAuthRoutes::Echo(const NodeRequest& req) {
  std::lock_guard lk(mu_);
  Note(req);
  const auto atk = req.Header("Atk");
  // Compared here directly because HoldsCurrentToken would lock mu_ a second time. Refused
  // requests have already been counted.
  if (!atk || access_.empty() || *atk != access_) return TokenExpiredResponse();
  nlohmann::json headers = nlohmann::json::object();
  for (const auto& [k, v] : req.headers) headers[k] = v;
  auto body = nlohmann::json::parse(req.body, nullptr, false);
  nlohmann::json data = {{"method", req.method}, {"path", req.path},  {"query", req.query},
                         {"bodyRaw", req.body},  {"headers", headers}};
  // A body that is not JSON, an empty one included, is echoed as null; bodyRaw still carries its
  // text.
  data["body"] = body.is_discarded() ? nlohmann::json() : body;
  return Envelope({{"code", 0}, {"data", data}});
}

}  // namespace pc::devnode
