// The password sign-in and sign-out routes of the development node's token routes.
#include "tools/devnode/platform_auth_routes.h"

#include <cstdlib>

#include "tools/base64/base64.h"
#include "tools/text/text.h"

namespace pc::devnode {
namespace {

// Wraps a platform envelope in HTTP 200; a failure shows only in the envelope's own `code`. The
// sign-in and sign-out answers here all go through it, so each carries the nodeVer header.
NodeResponse WithNodeVer(nlohmann::json envelope) {
  NodeResponse r = NodeResponse::Json(200, envelope.dump());
  r.headers.emplace_back("nodeVer", kAuthNodeVer);
  return r;
}

// Tokens of this form carry base64url without padding, so trailing '=' is removed: one input byte
// encodes to two characters plus "==", and only the two stay.
std::string Base64Url(std::string_view bytes) {
  std::string out = base64::Encode(bytes, base64::Alphabet::Url);
  while (!out.empty() && out.back() == '=') out.pop_back();
  return out;
}

// A token in the three-part form a client reads claims from; the node never checks its signature.
std::string ClaimsToken(const nlohmann::json& claims) {
  static const std::string header = Base64Url(R"({"alg":"none","typ":"JWT"})");
  return header + "." + Base64Url(claims.dump()) + ".devnode";
}

}  // namespace

void PlatformAuthRoutes::SetAccounts(std::vector<AuthAccount> accounts) {
  std::lock_guard lk(mu_);
  accounts_ = std::move(accounts);
}

// Signs in against accounts_. It takes no lock itself: the caller must hold mu_, as Login does,
// which also keeps `found` valid, since it points into accounts_.
NodeResponse PlatformAuthRoutes::AccountLogin(const NodeRequest& req) {
  auto body = nlohmann::json::parse(req.body, nullptr, false);
  // Reads a string member of the body; a body that is no object, a missing key and a value of
  // another type all give "".
  const auto field = [&](const char* key) {
    auto it = body.is_object() ? body.find(key) : body.end();
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  const std::string email = text::ToLowerAscii(text::TrimSpace(field("identityKey")));
  const std::string password = field("password");
  const AuthAccount* found = nullptr;
  // Emails match without regard to ASCII case or outer blanks. Accounts with an empty email are
  // skipped, so a request without identityKey cannot match them. There is no early exit: of two
  // accounts with the same email, the later one wins.
  for (const auto& a : accounts_) {
    if (!a.email.empty() && text::ToLowerAscii(text::TrimSpace(a.email)) == email) found = &a;
  }
  // An unknown email and a wrong password get the same answer. The password is compared exactly,
  // without trimming.
  if (!found || found->password != password) {
    return WithNodeVer({{"code", kWrongPasswordCode}, {"strCode", kWrongPasswordStrCode},
                        {"message", "account or password incorrect"}});
  }
  ++logins_issued_;
  // The running number makes each sign-in's tokens differ, even for the same account.
  nlohmann::json claims = {{"uid", found->accountId}, {"n", logins_issued_}};
  if (auto pid = req.Header("Pid")) {
    char* end = nullptr;
    const long v = std::strtol(pid->c_str(), &end, 10);
    // The claim is added only when the whole header is a positive number: "12" gives 12, while
    // "12a", "0" and "-3" leave it out.
    if (!pid->empty() && end && *end == '\0' && v > 0) claims["pid"] = v;
  }
  access_ = ClaimsToken(claims);
  // Added after access_ is built, so the refresh token differs from the access token of the same
  // sign-in.
  claims["kind"] = "refresh";
  refresh_ = ClaimsToken(claims);
  nlohmann::json account = {{"accountId", found->accountId}, {"email", found->email}};
  if (!found->nickname.empty()) account["nickname"] = found->nickname;
  return WithNodeVer({{"code", 0},
                      {"data",
                       {{"loginAction", "LOGIN_SUCCESS"},
                        {"accessToken", access_},
                        {"refreshToken", refresh_},
                        {"account", account},
                        {"role_permissions", nlohmann::json::array()}}}});
}

void PlatformAuthRoutes::ScriptLogin(std::vector<LoginAnswer> answers) {
  std::lock_guard lk(mu_);
  // Replaces whatever is left of an earlier script; answers are then used up front to back, one
  // per sign-in.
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

// The wait releases mu_ while it sleeps, so Logout can record requests meanwhile; false means
// `guard` ran out first.
bool PlatformAuthRoutes::WaitLogoutRequests(size_t n, std::chrono::milliseconds guard) const {
  std::unique_lock lk(mu_);
  return logout_cv_.wait_for(lk, guard, [&] { return logout_requests_.size() >= n; });
}

// Picks the answer in a fixed order: the next scripted one, else a check against accounts_ when
// any are set, else a success for any credentials. The request is recorded before the choice, so
// refused sign-ins show up in LoginRequests too.
NodeResponse PlatformAuthRoutes::Login(const NodeRequest& req) {
  std::lock_guard lk(mu_);
  Note(req);
  login_requests_.push_back(req);
  LoginAnswer a;
  if (!login_script_.empty()) {
    a = login_script_.front();
    login_script_.pop_front();
  } else if (!accounts_.empty()) {
    return AccountLogin(req);
  } else {
    auto body = nlohmann::json::parse(req.body, nullptr, false);
    std::string email = body.is_object() ? body.value("identityKey", std::string()) : std::string();
    a = LoginAnswer::Success({{"accountId", "acc-login"}, {"email", email}});
  }
  // Every kind but Success returns from the switch, so the counter and the current tokens stay as
  // they were.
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
  // The refresh token goes out either as `share`, with a prefix, or as `refreshToken`, not both.
  // For the third sign-in `share` is "enc-rtk-login-3", while refresh_ keeps "rtk-login-3".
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
    // The delay travels in the response instead of being slept here, so mu_ is not held for it and
    // WaitLogoutRequests can see the request before the answer is due.
    r.delay = logout_delay_;
  }
  logout_cv_.notify_all();
  return r;
}

}  // namespace pc::devnode
