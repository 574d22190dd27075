// The sign-in and sign-out calls of the call interface are built in the sign-in area, which needs
// the platform session, the session store and the registry and so sits above this package; it
// installs its bodies here when the library loads. Until then the calls keep their default answers.
#pragma once

#include <functional>
#include <string>

#include "export/api_intf/rlt_callback.h"

namespace pc::api_impl::core {

class Core;

struct SignInCalls {
  using AsyncCall =
      std::function<void(Core&, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb)>;
  AsyncCall authLoginByPassword;
  AsyncCall authLoginEmailSend;
  AsyncCall authLoginEmailVerify;
  AsyncCall authLoginSafeCheckSend;
  AsyncCall authLoginSafeCheckVerify;
  AsyncCall authResetPasswordSubmitEmail;
  AsyncCall logout;
  AsyncCall registerPreCheck;
  AsyncCall registerSendOtp;
  AsyncCall registerEmailVerify;
  AsyncCall authRegister;
  AsyncCall forgetPwdMarkNeedRegist;
  AsyncCall registerPrepareFromForgetPwd;
  AsyncCall authMfaLoginConfirm;
  AsyncCall authMfaEmailSend;
  AsyncCall authMfaEmailVerify;
  AsyncCall authMfaTotpVerify;
  AsyncCall authMfaTrustedDeviceRequest;
  AsyncCall authMfaTrustedDeviceStatus;
  AsyncCall authMfaTrustedDeviceVerify;
  AsyncCall authMfaManageList;
  AsyncCall authMfaTotpBindStart;
  AsyncCall authMfaTotpBindConfirm;
  AsyncCall authMfaTotpUnbindStart;
  AsyncCall authMfaTotpUnbindConfirm;
  AsyncCall authMfaTotpRebindStart;
  AsyncCall authMfaTotpRebindConfirm;
  AsyncCall authMfaEmailBindStart;
  AsyncCall authMfaEmailBindConfirm;
  AsyncCall authMfaEmailConfirm;
  AsyncCall authMfaEmailRebindStart;
  AsyncCall authMfaEmailRebindConfirm;
  AsyncCall authMfaEmailUnbindStart;
  AsyncCall authMfaEmailUnbindConfirm;
  AsyncCall authVerifyPwd;
  AsyncCall authResetPasswordStart;
  AsyncCall authResetPasswordConfirm;
  std::function<std::string(Core&, const std::string& params, const std::string& tId)> accountIsLoginSync;
  std::function<std::string(Core&, const std::string& params, const std::string& tId)> disConnectSync;
};
void SetSignInCalls(SignInCalls calls);

}  // namespace pc::api_impl::core
