// The host parameters of the forgotten-password calls, and the two rules every answer of the flow
// follows: the reset session id is taken out of the platform's answers and kept in the task
// (extractResetSessionIdFromMap), and never handed to the host (marshalForgetPwdMapForApp).
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tools/errs/errs.h"
#include "tools/jsonx/jsonx.h"

namespace pc::api_impl::signin {

struct ResetPasswordSubmitEmailReq {
  std::string taskId;
  std::string email;
  PC_JSONX_FIELDS(ResetPasswordSubmitEmailReq, PC_JX(taskId), PC_JX(email))
};
struct ResetPasswordStartReq {
  std::string taskId;
  std::string email;  // may be empty
  PC_JSONX_FIELDS(ResetPasswordStartReq, PC_JX(taskId), PC_JX(email))
};
struct ResetPasswordConfirmReq {
  std::string taskId;
  std::string password;
  bool pwdEncrypt = false;  // passed on to the platform unchanged
  PC_JSONX_FIELDS(ResetPasswordConfirmReq, PC_JX(taskId), PC_JX(password), PC_JX(pwdEncrypt))
};
// Each text trimmed; 50110 when "taskId" or "email" is blank. Undecodable text, an empty text
// too, is the decoding error.
std::expected<ResetPasswordSubmitEmailReq, errs::Error> parseAuthResetPasswordSubmitEmailTaskReq(
    std::string_view paramsJSON);
// Each text trimmed; 50110 for a blank "taskId". An empty text reads as no values.
std::expected<ResetPasswordStartReq, errs::Error> parseAuthResetPasswordStartTaskReq(std::string_view paramsJSON);
// Each text trimmed; 50110 for a blank "taskId" or "password". An empty text reads as no values.
std::expected<ResetPasswordConfirmReq, errs::Error> parseAuthResetPasswordConfirmTaskReq(std::string_view paramsJSON);

// The ways of proving identity offered for an address, built locally: the address's code, then an
// authenticator code. [{"email":<trimmed address>,"type":"primary_email"},{"type":"totp"}].
std::string resetPasswordSubmitEmailPlatform(std::string_view email);

// The trimmed "resetSessionId" when it is non-blank text, else the trimmed "sessionId" when it
// is text, else "" (also for anything but an object).
std::string extractResetSessionIdFromMap(const nlohmann::json& object);
// The object's JSON without "sessionId", "resetSessionId" and "mfaSessionId"; "{}" for anything
// but an object.
std::string marshalForgetPwdMapForApp(const nlohmann::json& object);

}  // namespace pc::api_impl::signin
