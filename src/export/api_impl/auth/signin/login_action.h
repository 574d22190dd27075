// The one vocabulary of sign-in outcomes: the platform's sign-in data converted into an auth
// action ("LOGIN_SUCCESS" or "MFA_REQUIRED"), the action data of both, and the two JSON forms the
// host receives (the whole action, and the host form without the multi-factor session ids).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "compat/platform/transport/envelope.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::signin {

using transport::AuthActionResp;

inline constexpr std::string_view kActionLoginSuccess = "LOGIN_SUCCESS";
inline constexpr std::string_view kActionMfaRequired = "MFA_REQUIRED";
// A step succeeded and nothing is signed in yet.
inline constexpr std::string_view kActionPass = "PASS";

// The action compared without regard to letter case.
bool isAction(const AuthActionResp* action, std::string_view name);

// The request of the password sign-in, each value trimmed.
struct PasswordLoginReq {
  std::string taskId;
  std::string email;
  std::string password;
};
// A value missing or blank: 50110; undecodable JSON: the decoding error.
std::expected<PasswordLoginReq, errs::Error> parseAuthLoginByPasswordTaskReq(std::string_view paramsJSON);

// ("email", the trimmed lower-cased identity) for a text holding "@"; else 50110.
std::expected<std::pair<std::string, std::string>, errs::Error> resolvePlatformLoginIdentity(std::string_view identity);

// {"accessToken","account","refreshToken","role_permissions"}: the account value unchanged, or
// {"accountId"} when it is absent or null (no key when the id is blank too); no permissions: [].
std::expected<nlohmann::ordered_json, errs::Error> buildLoginSuccessActionData(
    std::string_view accessToken, std::string_view refreshToken, std::string_view accountId,
    const nlohmann::ordered_json& account, const std::optional<std::vector<std::string>>& rolePermissions);

struct MfaFactors {
  bool trustedDevice = false;
  bool primaryEmail = false;
  bool backupEmail = false;
  bool totp = false;
  bool password = false;
};
// {"mfaSessionId", "verifyMethod": [...]} with the offered factors in their fixed order.
std::expected<nlohmann::ordered_json, errs::Error> buildMfaRequiredActionDataFromFactors(
    std::string_view ticket, std::string_view primaryEmail, std::string_view backupEmail, const MfaFactors& factors);
std::expected<nlohmann::ordered_json, errs::Error> buildMfaRequiredActionData(
    std::string_view ticket, std::string_view primaryEmail, std::string_view backupEmail, bool trustedDevice,
    bool primaryEmailFactor, bool backupEmailFactor, bool totp, bool password);

// The address shown for the primary e-mail factor: the clear address, else the masked one.
std::string choosePrimaryEmail(std::string_view clear, std::string_view masked);
// The address shown for the backup e-mail factor: the masked one, else the clear address. A
// backup address is not proven to belong to whoever knows the password, so its clear form is
// shown only when the platform sends no masked form.
std::string chooseBackupEmail(std::string_view clear, std::string_view masked);

// The platform's sign-in data as an auth action: "empty login data" for no data, the decoding
// error, 50140 (no action and no token; blank ticket), 50141 (a token missing), 50110 (unknown
// action).
std::expected<AuthActionResp, errs::Error> convertPlatformLoginDataToAction(std::string_view data);

// The whole action {"action","actionData"[,"restoredFromFrozen":true]}; "nil action" for none.
std::expected<std::string, errs::Error> marshalAuthActionSuccess(const AuthActionResp* action);
// The host form {"action"[,"actionData"]} without "sessionId" and "mfaSessionId"; 50140 for none.
std::expected<std::string, errs::Error> marshalLoginActionForApp(const AuthActionResp* action);
// (trimmed "mfaSessionId", raw "verifyMethod") of the action data; 50140 for no action, no data
// or a blank id.
std::expected<std::pair<std::string, std::string>, errs::Error> extractMfaRequiredFromAction(
    const AuthActionResp* action);
// The envelope's data as an auth action; 50110 without an envelope, "empty action data" without data.
std::expected<AuthActionResp, errs::Error> decodeAuthActionEnvelope(const transport::RsimEnvelope* envelope);

}  // namespace pc::api_impl::signin
