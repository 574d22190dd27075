// The e-mail code sign-in route of the development node, "/platform/node/auth/login/loginWithEmail".
// One path serves two forms: a body with "sendOnly": true asks for a code to be mailed, any other
// body verifies a code. Each form answers from its own script, in order; every request is recorded
// with its body and headers, and every answer carries the node's version header.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/devnode/node_http.h"
#include "tools/devnode/platform_auth_routes.h"
#include "tools/devnode/route_table.h"

namespace pc::devnode {

inline constexpr const char* kLoginWithEmailRoutePath = "/platform/node/auth/login/loginWithEmail";
// The refusal of a wrong or expired code.
inline constexpr int kWrongEmailCode = 10421;
inline constexpr const char* kWrongEmailCodeStrCode = "EMAIL_CODE_INCORRECT";

// One answer to a send.
struct EmailSendAnswer {
  enum class Kind { Expire, NoExpire, Drop };
  Kind kind = Kind::Expire;
  nlohmann::json expire_time_seconds = 45;  // Expire: the "expireTimeSeconds" value as sent

  static EmailSendAnswer Expire(nlohmann::json seconds) { return {Kind::Expire, std::move(seconds)}; }
  static EmailSendAnswer NoExpire() { return {Kind::NoExpire, nullptr}; }
  // The connection is dropped with a reset after the request was read: the client cannot know
  // whether the code was mailed.
  static EmailSendAnswer Drop() { return {Kind::Drop, nullptr}; }
};

// One answer to a verify.
struct EmailVerifyAnswer {
  enum class Kind { Success, Mfa, WrongCode };
  Kind kind = Kind::Success;
  // Success: the account record sent; a new pair ("atk-email-<n>", "rtk-email-<n>") is issued and
  // made the node's current pair, so a long connection that checks tokens accepts it.
  nlohmann::json account;
  // Mfa: the data as sent ("loginAction", "mfaTicket", "availableFactors", the addresses).
  nlohmann::json mfa_data;

  static EmailVerifyAnswer Success(nlohmann::json account) { return {Kind::Success, std::move(account), nullptr}; }
  static EmailVerifyAnswer Mfa(nlohmann::json data) { return {Kind::Mfa, nullptr, std::move(data)}; }
  static EmailVerifyAnswer WrongCode() { return {Kind::WrongCode, nullptr, nullptr}; }
};

class EmailLoginRoutes {
 public:
  // Installs the route on `routes`; both objects must outlive the listener's use of this one.
  EmailLoginRoutes(RouteTable& routes, PlatformAuthRoutes& auth);

  // Once a script is used up, a send answers 45 seconds and a verify a wrong code.
  void ScriptSend(std::vector<EmailSendAnswer> answers);
  void ScriptVerify(std::vector<EmailVerifyAnswer> answers);

  std::vector<NodeRequest> SendRequests() const;
  std::vector<NodeRequest> VerifyRequests() const;

 private:
  NodeResponse Handle(const NodeRequest& req);
  NodeResponse Send(const NodeRequest& req);    // mu_ held
  NodeResponse Verify(const NodeRequest& req);  // mu_ held

  PlatformAuthRoutes& auth_;
  mutable std::mutex mu_;
  std::deque<EmailSendAnswer> send_script_;
  std::deque<EmailVerifyAnswer> verify_script_;
  std::vector<NodeRequest> send_requests_;
  std::vector<NodeRequest> verify_requests_;
  int issued_ = 0;
};

}  // namespace pc::devnode
