/*
 * Connects the sign-in, registration, second-factor, password and sign-out calls of Core to one
 * table of installed bodies. The asynchronous methods are generated by a macro and answer through
 * the callback; the two synchronous ones at the end are written out because they return their
 * answer as a string. Both kinds read the table anew on each call, run the body if there is one
 * and otherwise use the DefaultCore method of the same name.
 */
#include "export/api_impl/core/instance/signin_calls.h"

#include <utility>

#include "export/api_impl/core/instance/core.h"
#include "export/api_impl/core/instance/installed_calls.h"

namespace pc::api_impl::core {
namespace {

// The one place where the forwarders below read the table. It returns a copy, so the chosen body
// is taken from a snapshot and not from the shared table.
SignInCalls installedSignInCalls() { return InstalledCalls<SignInCalls>::Get(); }

}  // namespace

// Takes all sign-in bodies in one go, so a caller must fill every member it wants served; a second
// call with a single member set would put the other calls back on their defaults.
void SetSignInCalls(SignInCalls calls) { InstalledCalls<SignInCalls>::Set(std::move(calls)); }

// Each asynchronous call keeps its default answer until the sign-in area installs its body.
#define PC_INSTALLED_SIGNIN_CALL(Name, member)                                                                    \
  void Core::Name(const std::string& params, const std::string& operationId, api_intf::RltCallbackPtr callback) { \
    if (auto fn = installedSignInCalls().member) return fn(*this, params, operationId, std::move(callback));      \
    DefaultCore::Name(params, operationId, std::move(callback));                                                  \
  }
// The method and its table member differ in the case of the first letter, so both are spelled out.
// This line defines Core::AuthLoginByPassword, which tests authLoginByPassword and, if that is
// empty, calls DefaultCore::AuthLoginByPassword. A further asynchronous call needs a line here, a
// member in SignInCalls and a declaration in Core.
PC_INSTALLED_SIGNIN_CALL(AuthLoginByPassword, authLoginByPassword)
PC_INSTALLED_SIGNIN_CALL(AuthLoginEmailSend, authLoginEmailSend)
PC_INSTALLED_SIGNIN_CALL(AuthLoginEmailVerify, authLoginEmailVerify)
PC_INSTALLED_SIGNIN_CALL(AuthLoginSafeCheckSend, authLoginSafeCheckSend)
PC_INSTALLED_SIGNIN_CALL(AuthLoginSafeCheckVerify, authLoginSafeCheckVerify)
PC_INSTALLED_SIGNIN_CALL(AuthResetPasswordSubmitEmail, authResetPasswordSubmitEmail)
PC_INSTALLED_SIGNIN_CALL(Logout, logout)
PC_INSTALLED_SIGNIN_CALL(RegisterPreCheck, registerPreCheck)
PC_INSTALLED_SIGNIN_CALL(RegisterSendOtp, registerSendOtp)
PC_INSTALLED_SIGNIN_CALL(RegisterEmailVerify, registerEmailVerify)
PC_INSTALLED_SIGNIN_CALL(AuthRegister, authRegister)
PC_INSTALLED_SIGNIN_CALL(ForgetPwdMarkNeedRegist, forgetPwdMarkNeedRegist)
PC_INSTALLED_SIGNIN_CALL(RegisterPrepareFromForgetPwd, registerPrepareFromForgetPwd)
PC_INSTALLED_SIGNIN_CALL(AuthMfaLoginConfirm, authMfaLoginConfirm)
PC_INSTALLED_SIGNIN_CALL(AuthMfaEmailSend, authMfaEmailSend)
PC_INSTALLED_SIGNIN_CALL(AuthMfaEmailVerify, authMfaEmailVerify)
PC_INSTALLED_SIGNIN_CALL(AuthMfaTotpVerify, authMfaTotpVerify)
PC_INSTALLED_SIGNIN_CALL(AuthMfaTrustedDeviceRequest, authMfaTrustedDeviceRequest)
PC_INSTALLED_SIGNIN_CALL(AuthMfaTrustedDeviceStatus, authMfaTrustedDeviceStatus)
PC_INSTALLED_SIGNIN_CALL(AuthMfaTrustedDeviceVerify, authMfaTrustedDeviceVerify)
PC_INSTALLED_SIGNIN_CALL(AuthMfaManageList, authMfaManageList)
PC_INSTALLED_SIGNIN_CALL(AuthMfaTotpBindStart, authMfaTotpBindStart)
PC_INSTALLED_SIGNIN_CALL(AuthMfaTotpBindConfirm, authMfaTotpBindConfirm)
PC_INSTALLED_SIGNIN_CALL(AuthMfaTotpUnbindStart, authMfaTotpUnbindStart)
PC_INSTALLED_SIGNIN_CALL(AuthMfaTotpUnbindConfirm, authMfaTotpUnbindConfirm)
PC_INSTALLED_SIGNIN_CALL(AuthMfaTotpRebindStart, authMfaTotpRebindStart)
PC_INSTALLED_SIGNIN_CALL(AuthMfaTotpRebindConfirm, authMfaTotpRebindConfirm)
PC_INSTALLED_SIGNIN_CALL(AuthMfaEmailBindStart, authMfaEmailBindStart)
PC_INSTALLED_SIGNIN_CALL(AuthMfaEmailBindConfirm, authMfaEmailBindConfirm)
PC_INSTALLED_SIGNIN_CALL(AuthMfaEmailConfirm, authMfaEmailConfirm)
PC_INSTALLED_SIGNIN_CALL(AuthMfaEmailRebindStart, authMfaEmailRebindStart)
PC_INSTALLED_SIGNIN_CALL(AuthMfaEmailRebindConfirm, authMfaEmailRebindConfirm)
PC_INSTALLED_SIGNIN_CALL(AuthMfaEmailUnbindStart, authMfaEmailUnbindStart)
PC_INSTALLED_SIGNIN_CALL(AuthMfaEmailUnbindConfirm, authMfaEmailUnbindConfirm)
PC_INSTALLED_SIGNIN_CALL(AuthVerifyPwd, authVerifyPwd)
PC_INSTALLED_SIGNIN_CALL(AuthResetPasswordStart, authResetPasswordStart)
PC_INSTALLED_SIGNIN_CALL(AuthResetPasswordConfirm, authResetPasswordConfirm)
#undef PC_INSTALLED_SIGNIN_CALL

std::string Core::AccountIsLoginSync(const std::string& params, const std::string& operationId) {
  // No callback is involved: the body's string goes straight back to the caller, so the body has
  // to finish its answer before it returns.
  if (auto fn = installedSignInCalls().accountIsLoginSync) return fn(*this, params, operationId);
  return DefaultCore::AccountIsLoginSync(params, operationId);
}

std::string Core::DisConnectSync(const std::string& params, const std::string& operationId) {
  if (auto fn = installedSignInCalls().disConnectSync) return fn(*this, params, operationId);
  return DefaultCore::DisConnectSync(params, operationId);
}

}  // namespace pc::api_impl::core
