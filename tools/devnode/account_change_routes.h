// The account-change routes of the development node: the identity checks of the e-mail change, the
// password change and the account deletion, the new address's code and the replacement, the
// password change, and the deletion check and confirmation. The password check and the factor
// overview these flows read are MfaRoutes' ("verify_password", "manageListGet").
//
// Every route is authenticated (1501 unless "Atk" is the token routes' current access token) and
// records its requests. The identity checks accept the codes below and answer a fresh proof; the
// code sends answer, besides their own members, the proof and token keys a client must not hand
// on, so a test sees them filtered. A test may script a route's next answers, used before its own
// behaviour.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/devnode/node_http.h"
#include "tools/devnode/platform_auth_routes.h"
#include "tools/devnode/route_table.h"

namespace pc::devnode {

inline constexpr const char* kEmailIdentitySendOtpRoutePath =
    "/platform/node/auth/identity/primaryEmailReplaceIdentitySendOtp";
inline constexpr const char* kEmailIdentityVerifyOtpRoutePath =
    "/platform/node/auth/identity/primaryEmailReplaceIdentityVerifyOtp";
inline constexpr const char* kEmailIdentityVerifyTotpRoutePath =
    "/platform/node/auth/identity/primaryEmailReplaceIdentityVerifyTotp";
inline constexpr const char* kNewEmailSendOtpRoutePath = "/platform/node/auth/identity/primaryEmailReplaceSendOtp";
inline constexpr const char* kNewEmailVerifyOtpRoutePath = "/platform/node/auth/identity/primaryEmailReplaceVerifyOtp";
inline constexpr const char* kEmailReplaceRoutePath = "/platform/node/auth/identity/primaryEmailReplace";
inline constexpr const char* kPasswordIdentitySendOtpRoutePath = "/platform/node/account/change_password/identitySendOtp";
inline constexpr const char* kPasswordIdentityVerifyOtpRoutePath =
    "/platform/node/account/change_password/identityVerifyOtp";
inline constexpr const char* kPasswordIdentityVerifyTotpRoutePath =
    "/platform/node/account/change_password/identityVerifyTotp";
inline constexpr const char* kChangePasswordRoutePath = "/platform/node/account/change_password";
inline constexpr const char* kDestroyCheckRoutePath = "/platform/node/account/accountDestroyCheck";
inline constexpr const char* kDestroyIdentitySendOtpRoutePath = "/platform/node/account/accountDestroy/identitySendOtp";
inline constexpr const char* kDestroyIdentityVerifyOtpRoutePath =
    "/platform/node/account/accountDestroy/identityVerifyOtp";
inline constexpr const char* kDestroyIdentityVerifyTotpRoutePath =
    "/platform/node/account/accountDestroy/identityVerifyTotp";
inline constexpr const char* kDestroyRoutePath = "/platform/node/account/accountDestroy";

inline constexpr int kChangeProofInvalid = 10440;  // "PROOF_INVALID": a proof the node did not issue

// One answer of an account-change route.
struct ChangeAnswer {
  enum class Kind { Data, NoData, Null, NotAnObject, Fail };
  Kind kind = Kind::Data;
  nlohmann::json data;
  int code = 0;
  std::string str_code;
  std::string message;

  static ChangeAnswer Data(nlohmann::json data) { return {Kind::Data, std::move(data), 0, {}, {}}; }
  static ChangeAnswer NoData() { return {Kind::NoData, nullptr, 0, {}, {}}; }  // no "data" member
  static ChangeAnswer Null() { return {Kind::Null, nullptr, 0, {}, {}}; }      // "data": null
  static ChangeAnswer NotAnObject() { return {Kind::NotAnObject, nullptr, 0, {}, {}}; }  // "data": a text
  static ChangeAnswer Fail(int code, std::string str_code, std::string message) {
    return {Kind::Fail, nullptr, code, std::move(str_code), std::move(message)};
  }
};

class AccountChangeRoutes {
 public:
  static constexpr const char* kIdentityEmailCode = "224466";
  static constexpr const char* kTotpCode = "135790";
  static constexpr const char* kNewEmailCode = "557799";
  // Members of every code-send answer and of the deletion's answer that a client must not pass on.
  static nlohmann::json LeakedKeys();

  // Installs the routes on `routes`; both objects must outlive the listener's use of this one.
  AccountChangeRoutes(RouteTable& routes, PlatformAuthRoutes& auth);

  void Script(const std::string& path, std::vector<ChangeAnswer> answers);
  // The next request of any of these routes answers 1501 whatever its token.
  void ExpireNext();

  std::vector<NodeRequest> Requests(const std::string& path) const;
  std::vector<NodeRequest> AllRequests() const;

 private:
  NodeResponse Handle(const std::string& path, const NodeRequest& req);
  // mu_ held: the route's own answer.
  ChangeAnswer Behave(const std::string& path, const nlohmann::json& body);

  PlatformAuthRoutes& auth_;
  mutable std::mutex mu_;
  std::map<std::string, std::deque<ChangeAnswer>> scripts_;
  std::vector<NodeRequest> all_;
  std::set<std::string> mailed_;                     // new addresses a code was sent to
  std::map<std::string, std::string> new_proofs_;    // new-address proof -> its address
  bool expire_next_ = false;
  int serial_ = 0;
};

}  // namespace pc::devnode
