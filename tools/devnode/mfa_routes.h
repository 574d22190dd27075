// The second-factor routes of the development node under "/platform/node/auth/": the sign-in
// confirmation with its e-mail, trusted-device and authenticator checks, the factor-management
// e-mail and authenticator checks of a signed-in account, and the start of a password reset.
//
// Tickets are known only when a test adds them (a password sign-in scripted with LoginAnswer::Mfa
// hands the same ticket to the client). Each route records its requests (body and headers, so a
// test sees whether "atk" was sent); the authenticated routes answer 1501 unless "Atk" is the token
// routes' current access token, and the routes that accept either form answer 1501 when a token
// is sent that is not current. A test may script a route's next answers, used before its own
// behaviour. Every answer carries the node's version header.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/devnode/node_http.h"
#include "tools/devnode/platform_auth_routes.h"
#include "tools/devnode/route_table.h"

namespace pc::devnode {

inline constexpr const char* kMfaLoginConfirmRoutePath = "/platform/node/auth/mfa/loginConfirm";
inline constexpr const char* kMfaEmailSendRoutePath = "/platform/node/auth/mfa/emailSend";
inline constexpr const char* kMfaEmailVerifyRoutePath = "/platform/node/auth/mfa/emailVerify";
inline constexpr const char* kMfaTrustedDeviceRequestRoutePath = "/platform/node/auth/mfa/trustedDeviceRequest";
inline constexpr const char* kMfaTrustedDeviceStatusRoutePath = "/platform/node/auth/mfa/trustedDeviceStatusQuery";
inline constexpr const char* kMfaTrustedDeviceVerifyRoutePath = "/platform/node/auth/mfa/trustedDeviceVerify";
inline constexpr const char* kMfaManageEmailSendRoutePath = "/platform/node/auth/mfa/manageEmailSend";
inline constexpr const char* kMfaManageEmailVerifyRoutePath = "/platform/node/auth/mfa/manageEmailVerify";
inline constexpr const char* kMfaBindEmailStartRoutePath = "/platform/node/auth/mfa/bindEmailStart";
inline constexpr const char* kTotpVerifyRoutePath = "/platform/node/auth/totp/verify";
inline constexpr const char* kResetPasswordStartRoutePath = "/platform/node/auth/reset_password/start";
inline constexpr const char* kResetPasswordConfirmRoutePath = "/platform/node/auth/reset_password/confirm";
inline constexpr const char* kVerifyPasswordRoutePath = "/platform/node/auth/verify_password";
// The factor changes of a signed-in account (all authenticated).
inline constexpr const char* kMfaManageListRoutePath = "/platform/node/auth/mfa/manageListGet";
inline constexpr const char* kMfaBindTotpStartRoutePath = "/platform/node/auth/mfa/bindTotpStart";
inline constexpr const char* kMfaBindTotpConfirmRoutePath = "/platform/node/auth/mfa/bindTotpConfirm";
inline constexpr const char* kMfaUnbindTotpStartRoutePath = "/platform/node/auth/mfa/unbindTotpStart";
inline constexpr const char* kMfaUnbindTotpConfirmRoutePath = "/platform/node/auth/mfa/unbindTotpConfirm";
inline constexpr const char* kMfaRebindTotpStartRoutePath = "/platform/node/auth/mfa/rebindTotpStart";
inline constexpr const char* kMfaRebindTotpConfirmRoutePath = "/platform/node/auth/mfa/rebindTotpConfirm";
inline constexpr const char* kMfaBindEmailConfirmRoutePath = "/platform/node/auth/mfa/bindEmailConfirm";
inline constexpr const char* kMfaRebindEmailStartRoutePath = "/platform/node/auth/mfa/rebindEmailStart";
inline constexpr const char* kMfaRebindEmailConfirmRoutePath = "/platform/node/auth/mfa/rebindEmailConfirm";
inline constexpr const char* kMfaUnbindEmailStartRoutePath = "/platform/node/auth/mfa/unbindEmailStart";
inline constexpr const char* kMfaUnbindEmailConfirmRoutePath = "/platform/node/auth/mfa/unbindEmailConfirm";

// The refusals of the second-factor routes.
inline constexpr int kMfaCodeIncorrect = 10421;  // "MFA_CODE_INCORRECT": a wrong code or password
inline constexpr int kMfaTicketInvalid = 10430;  // "MFA_TICKET_INVALID": a ticket the node does not know
inline constexpr int kMfaNotApproved = 10432;    // "TRUSTED_DEVICE_NOT_APPROVED"
inline constexpr int kMfaConfirmUnknown = 10433;  // "TRUSTED_DEVICE_REQUEST_UNKNOWN"

// What one ticket accepts and how its confirmation ends.
struct MfaTicketPlan {
  std::string ticket;
  std::string email_code = "246810";
  std::string totp_code = "135790";
  std::string password;  // empty: the password factor is refused
  // The account of a LOGIN_SUCCESS; its new pair ("atk-mfa-<n>", "rtk-mfa-<n>") becomes the token
  // routes' current pair.
  nlohmann::json account = {{"accountId", "acc-mfa"}, {"email", "mfa@example.com"}};
  // Not empty: the confirmation answers MFA_REQUIRED with this ticket instead, which the node then
  // knows with the same codes and account.
  std::string next_ticket;
};

// One scripted answer of a route.
struct MfaAnswer {
  nlohmann::json data;  // the "data" member as sent (null: none)
  int code = 0;
  std::string str_code;
  std::string message;

  static MfaAnswer Data(nlohmann::json data) { return {std::move(data), 0, {}, {}}; }
  static MfaAnswer Fail(int code, std::string str_code, std::string message) {
    return {nullptr, code, std::move(str_code), std::move(message)};
  }
};

// The forms a platform writes the factor overview in: flat flags as booleans, flat flags as texts
// ("true"/"false"), or one object per factor.
enum class ManageListForm { Flat, FlatTextFlags, Nested };

// What manageListGet answers. Every form carries primaryEmailMasked (left out when empty).
struct ManageListPlan {
  ManageListForm form = ManageListForm::Flat;
  bool totp = false;
  bool backupEmail = false;
  std::string backupEmailMasked = "b***@example.com";
  std::string primaryEmailMasked = "u***@example.com";
};

// How the factor-change starts answer (each start still opens its change session).
struct FactorStartForm {
  bool sessionUnderSessionId = false;  // the session under "sessionId" instead of the start's own key
  bool mixedVerifyMethods = false;     // texts, numbers and capitalised keys among the methods
  bool nestedBindInfo = false;         // a rebind's new authenticator in "newBindInfo" (its URL only)
};

class MfaRoutes {
 public:
  // Installs the routes on `routes`; both objects must outlive the listener's use of this one.
  MfaRoutes(RouteTable& routes, PlatformAuthRoutes& auth);

  void AddTicket(MfaTicketPlan plan);
  // A trusted-device request answers "pending" to its first n-1 status queries, then "approved"
  // (default 2).
  void SetApproveAfterPolls(int n);
  // The code the factor-management e-mail check accepts (default "112233"); the signed-in
  // authenticator check accepts the totp_code default "135790".
  void SetManageEmailCode(std::string code);
  void Script(const std::string& path, std::vector<MfaAnswer> answers);
  // The password verify_password accepts (default "Secret-1"); any other answers 10421.
  void SetAccountPassword(std::string password);
  // The factor overview manageListGet answers (default: the flat form without factors).
  void SetManageListPlan(ManageListPlan plan);
  // Raw data for manageListGet instead of the plan (null: the plan again).
  void SetManageList(nlohmann::json data);
  void SetFactorStartForm(FactorStartForm form);
  // While on, a request of `path` is recorded and its connection dropped unanswered.
  void SetUnreachable(const std::string& path, bool on);

  std::vector<NodeRequest> Requests(const std::string& path) const;
  // Every request of these routes, in arrival order.
  std::vector<NodeRequest> AllRequests() const;

 private:
  enum class Auth { Public, Optional, Required };
  NodeResponse Handle(const std::string& path, Auth auth, const NodeRequest& req);
  // mu_ held; each answers the data, or fills the refusal.
  nlohmann::json LoginConfirm(const nlohmann::json& body, MfaAnswer& refusal);
  nlohmann::json EmailSend(const nlohmann::json& body, MfaAnswer& refusal);
  nlohmann::json EmailVerify(const nlohmann::json& body, MfaAnswer& refusal);
  nlohmann::json DeviceRequest(const nlohmann::json& body, MfaAnswer& refusal);
  nlohmann::json DeviceStatus(const nlohmann::json& body, MfaAnswer& refusal);
  nlohmann::json DeviceVerify(const nlohmann::json& body, MfaAnswer& refusal);
  nlohmann::json ManageEmailSend(const nlohmann::json& body, MfaAnswer& refusal);
  nlohmann::json ManageEmailVerify(const nlohmann::json& body, MfaAnswer& refusal);
  nlohmann::json BindEmailStart(const nlohmann::json& body, MfaAnswer& refusal);
  nlohmann::json TotpVerify(const nlohmann::json& body, MfaAnswer& refusal);
  nlohmann::json ResetPasswordStart(const nlohmann::json& body, MfaAnswer& refusal);
  nlohmann::json ResetPasswordConfirm(const nlohmann::json& body, MfaAnswer& refusal);
  nlohmann::json VerifyPassword(const nlohmann::json& body, MfaAnswer& refusal);
  // The factor-change routes: a start opens a session under its key; a confirm needs a session
  // it opened and a non-empty proof.
  nlohmann::json FactorChange(const std::string& path, const nlohmann::json& body, MfaAnswer& refusal);
  nlohmann::json FactorStart(const std::string& path, const char* sessionKey);
  nlohmann::json ManageList() const;
  const MfaTicketPlan* KnownTicket(const nlohmann::json& body, MfaAnswer& refusal) const;

  struct DeviceRequestState {
    std::string ticket;
    int polls = 0;
    std::string decided;  // a status set by a device's decision
  };

  PlatformAuthRoutes& auth_;
  mutable std::mutex mu_;
  std::map<std::string, MfaTicketPlan> tickets_;
  std::map<std::string, bool> approved_;  // ticket -> a trusted device approved it
  std::map<std::string, DeviceRequestState> device_requests_;
  std::map<std::string, std::deque<MfaAnswer>> scripts_;
  std::map<std::string, std::vector<NodeRequest>> requests_;
  std::vector<NodeRequest> all_;
  int approve_after_ = 2;
  std::string manage_email_code_ = "112233";
  std::string account_password_ = "Secret-1";
  ManageListPlan manage_plan_;
  nlohmann::json manage_list_raw_;  // null: the plan answers
  FactorStartForm start_form_;
  std::set<std::string> unreachable_;
  std::map<std::string, std::string> factor_sessions_;  // open change session -> its start path
  std::map<std::string, bool> reset_sessions_;           // reset sessions the start opened
  int serial_ = 0;
  int tokens_issued_ = 0;
};

}  // namespace pc::devnode
