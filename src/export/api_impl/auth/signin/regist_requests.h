// The host parameters of the registration calls, the platform requests they make (one function
// per request), and the two ways an answer becomes an auth action: the action form as sent, else
// a plain step (the send-code request) or sign-in data (every other request).
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "export/api_impl/auth/signin/login_action.h"
#include "export/api_impl/core/instance/core_instance.h"
#include "pkg/ccontext/context.h"
#include "tools/errs/errs.h"
#include "tools/jsonx/jsonx.h"

namespace pc::api_impl::signin {

inline constexpr std::string_view kRegistPreCheckPath = "/platform/node/auth/regist/preCheck";
inline constexpr std::string_view kRegistSendOtpPath = "/platform/node/auth/regist/sendOtp";
inline constexpr std::string_view kRegistEmailVerifyPath = "/platform/node/auth/regist/emailVerify";
inline constexpr std::string_view kLoginWithOtpSessionPath = "/platform/node/auth/login/loginWithOtpSession";
inline constexpr std::string_view kRegistSubmitPath = "/platform/node/auth/regist/submit";
// The verified address signs in instead of registering.
inline constexpr std::string_view kActionNeedLogin = "NEED_LOGIN";

struct RegisterPreCheckReq {
  std::string taskId;
  std::string email;
  PC_JSONX_FIELDS(RegisterPreCheckReq, PC_JX(taskId), PC_JX(email))
};
struct RegisterSendOtpReq {
  std::string taskId;
  PC_JSONX_FIELDS(RegisterSendOtpReq, PC_JX(taskId))
};
struct RegisterEmailVerifyReq {
  std::string taskId;
  std::string emailCode;
  PC_JSONX_FIELDS(RegisterEmailVerifyReq, PC_JX(taskId), PC_JX(emailCode))
};
struct AuthRegisterReq {
  std::string taskId;
  std::string linkForgetPwdTaskId;  // a marked forgotten-password task standing in for the verification
  std::string password;
  std::string nickname;
  PC_JSONX_FIELDS(AuthRegisterReq, PC_JX(taskId), PC_JX(linkForgetPwdTaskId), PC_JX(password), PC_JX(nickname))
};
struct ForgetPwdMarkNeedRegistReq {
  std::string forgetPwdTaskId;
  PC_JSONX_FIELDS(ForgetPwdMarkNeedRegistReq, PC_JX(forgetPwdTaskId))
};
struct RegisterPrepareFromForgetPwdReq {
  std::string registTaskId;
  std::string forgetPwdTaskId;
  std::string email;
  PC_JSONX_FIELDS(RegisterPrepareFromForgetPwdReq, PC_JX(registTaskId), PC_JX(forgetPwdTaskId), PC_JX(email))
};

// Each text trimmed; 50110 when a required one is blank (every field but "linkForgetPwdTaskId" and
// "nickname"). Undecodable text, an empty text too, is the decoding error.
std::expected<RegisterPreCheckReq, errs::Error> parseRegisterPreCheckTaskReq(std::string_view paramsJSON);
std::expected<RegisterSendOtpReq, errs::Error> parseRegisterSendOtpTaskReq(std::string_view paramsJSON);
std::expected<RegisterEmailVerifyReq, errs::Error> parseRegisterEmailVerifyTaskReq(std::string_view paramsJSON);
std::expected<AuthRegisterReq, errs::Error> parseAuthRegisterTaskReq(std::string_view paramsJSON);
// Each text trimmed, nothing required here (the calls check the values in their own order).
std::expected<ForgetPwdMarkNeedRegistReq, errs::Error> parseForgetPwdMarkNeedRegistReq(std::string_view paramsJSON);
std::expected<RegisterPrepareFromForgetPwdReq, errs::Error> parseRegisterPrepareFromForgetPwdReq(
    std::string_view paramsJSON);

// The trimmed "sessionId" text of the action data (an object, or a text holding one); "" for no
// action, no data, data that does not decode or a "sessionId" that is not text.
std::string extractAuthActionSessionId(const AuthActionResp* action);
// The host form {"action"[,"actionData"]}: the platform's session ids never reach the host.
inline std::expected<std::string, errs::Error> marshalRegistActionForApp(const AuthActionResp* action) {
  return marshalLoginActionForApp(action);
}

// The platform requests, each a public POST ("tid" only) to the instance's platform address; the
// node's version is recorded from any answer envelope. 50110 without a platform address.
errs::Error registerPreCheckPlatform(const ccontext::ContextPtr& ctx, const core::CoreInstancePtr& inst,
                                     std::string_view email, std::string_view traceId);
// A step without an action is PASS with the answer's data ({"ok":true} for none).
std::expected<AuthActionResp, errs::Error> registerSendOtpHTTP(const ccontext::ContextPtr& ctx,
                                                               const core::CoreInstancePtr& inst,
                                                               std::string_view email, std::string_view traceId);
// These three read an answer without an action as sign-in data.
std::expected<AuthActionResp, errs::Error> registerEmailVerifyHTTP(const ccontext::ContextPtr& ctx,
                                                                   const core::CoreInstancePtr& inst,
                                                                   std::string_view sessionId,
                                                                   std::string_view emailCode,
                                                                   std::string_view traceId);
std::expected<AuthActionResp, errs::Error> loginWithOtpSessionHTTP(const ccontext::ContextPtr& ctx,
                                                                   const core::CoreInstancePtr& inst,
                                                                   std::string_view sessionId,
                                                                   std::string_view traceId);
struct RegistSubmit {
  std::string sessionId;
  std::string password;  // trimmed
  std::string nickname;  // trimmed, may be empty
  std::string email;     // trimmed; empty: no identity members
};
std::expected<AuthActionResp, errs::Error> authRegisterHTTP(const ccontext::ContextPtr& ctx,
                                                            const core::CoreInstancePtr& inst,
                                                            const RegistSubmit& submit, std::string_view traceId);

}  // namespace pc::api_impl::signin
