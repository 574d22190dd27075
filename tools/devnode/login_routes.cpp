// The password sign-in and sign-out routes of the development node's token routes.
#include "tools/devnode/platform_auth_routes.h"

namespace pc::devnode {
namespace {

NodeResponse WithNodeVer(nlohmann::json envelope) {
  NodeResponse r = NodeResponse::Json(200, envelope.dump());
  r.headers.emplace_back("nodeVer", kAuthNodeVer);
  return r;
}

}  // namespace

void PlatformAuthRoutes::ScriptLogin(std::vector<LoginAnswer> answers) {
  std::lock_guard lk(mu_);
  login_script_.assign(answers.begin(), answers.end());
}

std::vector<NodeRequest> PlatformAuthRoutes::LoginRequests() const {
  std::lock_guard lk(mu_);
  return login_requests_;
}

void PlatformAuthRoutes::SetLateLogout(bool on) { SetLogoutDelay(on ? kLateLogoutDelay : std::chrono::milliseconds(0)); }

void PlatformAuthRoutes::SetLogoutDelay(std::chrono::milliseconds delay) {
  std::lock_guard lk(mu_);
  logout_delay_ = delay;
}

std::vector<NodeRequest> PlatformAuthRoutes::LogoutRequests() const {
  std::lock_guard lk(mu_);
  return logout_requests_;
}

bool PlatformAuthRoutes::WaitLogoutRequests(size_t n, std::chrono::milliseconds guard) const {
  std::unique_lock lk(mu_);
  return logout_cv_.wait_for(lk, guard, [&] { return logout_requests_.size() >= n; });
}

NodeResponse PlatformAuthRoutes::Login(const NodeRequest& req) {
  std::lock_guard lk(mu_);
  Note(req);
  login_requests_.push_back(req);
  LoginAnswer a;
  if (!login_script_.empty()) {
    a = login_script_.front();
    login_script_.pop_front();
  } else {
    auto body = nlohmann::json::parse(req.body, nullptr, false);
    std::string email = body.is_object() ? body.value("identityKey", std::string()) : std::string();
    a = LoginAnswer::Success({{"accountId", "acc-login"}, {"email", email}});
  }
  switch (a.kind) {
    case LoginAnswer::Kind::Code:
      return WithNodeVer({{"code", a.code}, {"strCode", a.str_code}, {"message", a.message}});
    case LoginAnswer::Kind::EmptyObject:
      return WithNodeVer({{"code", 0}, {"data", nlohmann::json::object()}});
    case LoginAnswer::Kind::NoData:
      return WithNodeVer({{"code", 0}});
    case LoginAnswer::Kind::Mfa:
      return WithNodeVer({{"code", 0}, {"data", a.mfa_data}});
    case LoginAnswer::Kind::Success:
      break;
  }
  ++logins_issued_;
  access_ = "atk-login-" + std::to_string(logins_issued_);
  refresh_ = "rtk-login-" + std::to_string(logins_issued_);
  nlohmann::json data = {{"loginAction", "LOGIN_SUCCESS"}, {"accessToken", access_}};
  if (a.share) {
    data["share"] = "enc-" + refresh_;
  } else {
    data["refreshToken"] = refresh_;
  }
  if (!a.account.is_null()) data["account"] = a.account;
  if (a.role_permissions) data["role_permissions"] = *a.role_permissions;
  if (a.restored_from_frozen) data["restoredFromFrozen"] = true;
  return WithNodeVer({{"code", 0}, {"data", data}});
}

NodeResponse PlatformAuthRoutes::Logout(const NodeRequest& req) {
  NodeResponse r = WithNodeVer({{"code", 0}, {"data", nlohmann::json::object()}});
  {
    std::lock_guard lk(mu_);
    Note(req);
    logout_requests_.push_back(req);
    r.delay = logout_delay_;
  }
  logout_cv_.notify_all();
  return r;
}

}  // namespace pc::devnode
