/*
 * Answers code sign-in requests on one route from two scripts of canned answers. Handle takes the
 * lock, sorts the request by its body and passes it to Send or Verify, which record it, take the
 * front of their own script and turn that into a response. A successful verify also makes a
 * numbered token pair and hands it to the token routes, so the pair in the answer is the one they
 * hold.
 */
#include "tools/devnode/email_login_routes.h"

namespace pc::devnode {
namespace {

NodeResponse AnswerWithNodeVer(const nlohmann::json& envelope) {
  NodeResponse r = NodeResponse::Json(200, envelope.dump());
  r.headers.emplace_back("nodeVer", kAuthNodeVer);
  return r;
}

// Parsing runs without exceptions, so a malformed body becomes a discarded value, fails the object
// test and counts as a verify. Only the boolean true selects a send: "sendOnly": 1 or "sendOnly":
// "true" also goes to Verify.
bool IsSendForm(const NodeRequest& req) {
  const auto body = nlohmann::json::parse(req.body, nullptr, false);
  if (!body.is_object()) return false;
  const auto it = body.find("sendOnly");
  return it != body.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

EmailLoginRoutes::EmailLoginRoutes(RouteTable& routes, PlatformAuthRoutes& auth) : auth_(auth) {
  routes.Handle("POST", kLoginWithEmailRoutePath, [this](const NodeRequest& req) { return Handle(req); });
}

void EmailLoginRoutes::ScriptSend(std::vector<EmailSendAnswer> answers) {
  std::lock_guard lk(mu_);
  // Replaces whatever is left of the earlier script instead of adding to it; the recorded requests
  // stay.
  send_script_.assign(answers.begin(), answers.end());
}

void EmailLoginRoutes::ScriptVerify(std::vector<EmailVerifyAnswer> answers) {
  std::lock_guard lk(mu_);
  verify_script_.assign(answers.begin(), answers.end());
}

std::vector<NodeRequest> EmailLoginRoutes::SendRequests() const {
  std::lock_guard lk(mu_);
  return send_requests_;
}

std::vector<NodeRequest> EmailLoginRoutes::VerifyRequests() const {
  std::lock_guard lk(mu_);
  return verify_requests_;
}

NodeResponse EmailLoginRoutes::Handle(const NodeRequest& req) {
  // Held for the whole answer, so concurrent requests take script entries one at a time. The mutex
  // is not recursive: Send and Verify must not call the public script or request methods.
  std::lock_guard lk(mu_);
  return IsSendForm(req) ? Send(req) : Verify(req);
}

NodeResponse EmailLoginRoutes::Send(const NodeRequest& req) {
  send_requests_.push_back(req);
  EmailSendAnswer a;
  if (!send_script_.empty()) {
    a = send_script_.front();
    send_script_.pop_front();
  }
  switch (a.kind) {
    case EmailSendAnswer::Kind::Drop: {
      NodeResponse r;
      // The request was recorded above, so a dropped send still shows in SendRequests.
      r.reset = true;
      return r;
    }
    case EmailSendAnswer::Kind::NoExpire:
      return AnswerWithNodeVer({{"code", 0}, {"data", nlohmann::json::object()}});
    case EmailSendAnswer::Kind::Expire:
      break;
  }
  return AnswerWithNodeVer({{"code", 0}, {"data", {{"expireTimeSeconds", a.expire_time_seconds}}}});
}

NodeResponse EmailLoginRoutes::Verify(const NodeRequest& req) {
  verify_requests_.push_back(req);
  // Set explicitly because a default EmailVerifyAnswer has kind Success, and an empty script would
  // then sign the client in.
  EmailVerifyAnswer a = EmailVerifyAnswer::WrongCode();
  if (!verify_script_.empty()) {
    a = verify_script_.front();
    verify_script_.pop_front();
  }
  switch (a.kind) {
    case EmailVerifyAnswer::Kind::WrongCode:
      return AnswerWithNodeVer(
          {{"code", kWrongEmailCode}, {"strCode", kWrongEmailCodeStrCode}, {"message", "e-mail code incorrect"}});
    case EmailVerifyAnswer::Kind::Mfa:
      return AnswerWithNodeVer({{"code", 0}, {"data", a.mfa_data}});
    case EmailVerifyAnswer::Kind::Success:
      break;
  }
  // Counts successes only: the answers wrong code, success, MFA, success issue pairs 1 and 2.
  ++issued_;
  const std::string access = "atk-email-" + std::to_string(issued_);
  const std::string refresh = "rtk-email-" + std::to_string(issued_);
  // Done before the answer is returned, so the client cannot present the new token before it is
  // current.
  auth_.SetTokens(access, refresh);
  return AnswerWithNodeVer({{"code", 0},
                            {"data",
                             {{"loginAction", "LOGIN_SUCCESS"},
                              {"accessToken", access},
                              {"refreshToken", refresh},
                              {"account", a.account},
                              {"role_permissions", nlohmann::json::array()}}}});
}

}  // namespace pc::devnode
