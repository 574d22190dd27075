// Token routes of the development node: "/platform/node/auth/refresh" answered per attempt from a
// script (new pair, token codes, network failure, blank token, a new pair held back until the test
// releases it), the password sign-in answered per attempt from a script (a new current pair with an
// account, a second-factor ticket, a platform code, empty data), the sign-out (recorded, optionally
// answered late), protected echo routes that answer
// 1501 unless "Atk" is the current access token and otherwise echo the request, and per-route
// request counters.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/devnode/route_table.h"

namespace pc::devnode {

inline constexpr const char* kRefreshRoutePath = "/platform/node/auth/refresh";

struct RefreshStep {
  enum class Kind { NewPair, Code, NetworkFailure, BlankToken, HeldPair };
  Kind kind = Kind::NewPair;
  int code = 0;
  std::string str_code;
  std::string message;

  static RefreshStep Pair() { return {}; }
  static RefreshStep Fail(int code, std::string str_code, std::string message) {
    return {Kind::Code, code, std::move(str_code), std::move(message)};
  }
  static RefreshStep Network() { return {Kind::NetworkFailure, 0, {}, {}}; }
  static RefreshStep Blank() { return {Kind::BlankToken, 0, {}, {}}; }
  // The request waits, unanswered, until ReleaseHeld; then it gets a new pair as Pair() does.
  static RefreshStep Held() { return {Kind::HeldPair, 0, {}, {}}; }
};

inline constexpr const char* kLoginWithPwdRoutePath = "/platform/node/auth/login/loginWithPwd";
inline constexpr const char* kLogoutRoutePath = "/platform/node/auth/logout";
// The "nodeVer" header of the sign-in and sign-out answers.
inline constexpr const char* kAuthNodeVer = "dev-auth-1";
// The late sign-out: longer than a client waits for it.
inline constexpr std::chrono::milliseconds kLateLogoutDelay{6000};

// One answer of the password sign-in.
struct LoginAnswer {
  enum class Kind { Success, Mfa, Code, EmptyObject, NoData };
  Kind kind = Kind::Success;
  // Success: the account record as sent (null: no "account" member), the permission codes (none:
  // no "role_permissions" member), "restoredFromFrozen": true when set, and the refresh credential
  // as "share" instead of "refreshToken" when `share`. The new pair ("atk-login-<n>",
  // "rtk-login-<n>") becomes the node's current pair.
  nlohmann::json account;
  std::optional<std::vector<std::string>> role_permissions;
  bool restored_from_frozen = false;
  bool share = false;
  // Mfa: the data as sent (e.g. "loginAction", "mfaTicket", "availableFactors", the addresses).
  nlohmann::json mfa_data;
  // Code: the platform error.
  int code = 0;
  std::string str_code;
  std::string message;

  static LoginAnswer Success(nlohmann::json account, std::optional<std::vector<std::string>> perms = std::nullopt) {
    LoginAnswer a;
    a.account = std::move(account);
    a.role_permissions = std::move(perms);
    return a;
  }
  static LoginAnswer Mfa(nlohmann::json data) {
    LoginAnswer a;
    a.kind = Kind::Mfa;
    a.mfa_data = std::move(data);
    return a;
  }
  static LoginAnswer Fail(int code, std::string str_code, std::string message) {
    LoginAnswer a;
    a.kind = Kind::Code;
    a.code = code;
    a.str_code = std::move(str_code);
    a.message = std::move(message);
    return a;
  }
  static LoginAnswer EmptyObject() { return Kind::EmptyObject; }
  static LoginAnswer NoData() { return Kind::NoData; }
  LoginAnswer() = default;

 private:
  LoginAnswer(Kind k) : kind(k) {}
};

// An account the password sign-in knows: a request with its e-mail (any case, blanks around) and
// its password signs in as `accountId`; a wrong password or an unknown e-mail is refused.
struct AuthAccount {
  std::string email;
  std::string password;
  std::string accountId;
  std::string nickname;  // in the account record when set
};
// The refusal of a sign-in with a wrong password or an unknown e-mail.
inline constexpr int kWrongPasswordCode = 10401;
inline constexpr const char* kWrongPasswordStrCode = "ACCOUNT_OR_PASSWORD_INCORRECT";

class PlatformAuthRoutes {
 public:
  // Installs the refresh route on `routes`; the object must outlive the listener's use of it.
  explicit PlatformAuthRoutes(RouteTable& routes);

  void SetTokens(std::string access, std::string refresh);
  std::string AccessToken() const;
  std::string RefreshToken() const;
  // True when the request presents the current access token as "Atk" (never while none is set).
  bool HoldsCurrentToken(const NodeRequest& req) const;
  // What every protected route answers a request without the current access token.
  static NodeResponse TokenExpiredResponse();
  // One step per refresh request, in order; once used up every request gets a new pair
  // ("atk-<n>", "rtk-<n>") when it presents the current refresh token, else 1503.
  void ScriptRefresh(std::vector<RefreshStep> steps);
  // Blocks until `n` requests in all have reached a held step; false when that did not happen
  // within `guard` of real time.
  bool WaitHeld(size_t n, std::chrono::milliseconds guard = std::chrono::seconds(30)) const;
  // Lets every request held so far go on (later held steps hold again). A listener's Stop waits
  // for its requests, so a test releases before it stops the listener.
  void ReleaseHeld();

  // One answer per sign-in request, in order; once used up every request gets a success for
  // {"accountId":"acc-login","email":<the request's identityKey>}.
  void ScriptLogin(std::vector<LoginAnswer> answers);
  // The accounts unscripted sign-ins are checked against (none: the default success above). A
  // known account gets a token pair in the three-part form whose payload holds "pid" (the
  // request's "Pid" header, when it is a number), "uid" (the account id) and a serial; the pair
  // becomes the node's current pair, so a long connection that checks tokens accepts it.
  void SetAccounts(std::vector<AuthAccount> accounts);
  std::vector<NodeRequest> LoginRequests() const;
  // Every later sign-out is answered after kLateLogoutDelay (a stopping listener cuts it short).
  void SetLateLogout(bool on);
  // Every later sign-out is answered after `delay` (0: at once).
  void SetLogoutDelay(std::chrono::milliseconds delay);
  std::vector<NodeRequest> LogoutRequests() const;
  // Blocks until `n` sign-out requests in all have arrived; false after `guard` of real time.
  bool WaitLogoutRequests(size_t n, std::chrono::milliseconds guard = std::chrono::seconds(30)) const;

  // Answers {"code":0,"data":{"method","path","query","body","bodyRaw","headers"}} when "Atk" is
  // the current access token, else code 1501 "TOKEN_EXPIRED".
  void AddProtectedEcho(const std::string& method, const std::string& path);
  // Requests that reached a route of this object.
  size_t Count(const std::string& method, const std::string& path) const;

 private:
  NodeResponse Refresh(const NodeRequest& req);
  NodeResponse Login(const NodeRequest& req);
  NodeResponse AccountLogin(const NodeRequest& req);  // mu_ held
  NodeResponse Logout(const NodeRequest& req);
  NodeResponse Echo(const NodeRequest& req);
  void Note(const NodeRequest& req);

  RouteTable& routes_;
  mutable std::mutex mu_;
  std::string access_;
  std::string refresh_;
  int issued_ = 0;
  std::deque<RefreshStep> steps_;
  mutable std::condition_variable held_cv_;
  size_t held_ = 0;      // requests that reached a held step
  size_t released_ = 0;  // of those, released
  std::map<std::pair<std::string, std::string>, size_t> counts_;
  std::deque<LoginAnswer> login_script_;
  std::vector<AuthAccount> accounts_;
  int logins_issued_ = 0;
  std::vector<NodeRequest> login_requests_;
  std::chrono::milliseconds logout_delay_{0};
  std::vector<NodeRequest> logout_requests_;
  mutable std::condition_variable logout_cv_;
};

}  // namespace pc::devnode
