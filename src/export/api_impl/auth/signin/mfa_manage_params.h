// The host parameters of a signed-in account's factor changes and of the password check. Texts are
// trimmed where they are used; "verifyType" travels as the host gave it.
#pragma once

#include <cstdint>
#include <string>

#include "tools/jsonx/jsonx.h"

namespace pc::api_impl::signin {

struct MfaTotpBindConfirmParam {
  std::string bindSessionId, sessionId, code;
  PC_JSONX_FIELDS(MfaTotpBindConfirmParam, PC_JX(bindSessionId), PC_JX(sessionId), PC_JX(code))
};

struct MfaTotpUnbindConfirmParam {
  std::string verifyType, sessionId, unbindSessionId, bizSessionId, totpCode;
  int32_t totpBizCode = 0;  // accepted; the platform reads the unbind session instead
  PC_JSONX_FIELDS(MfaTotpUnbindConfirmParam, PC_JX(verifyType), PC_JX(sessionId), PC_JX(unbindSessionId),
                  PC_JX(bizSessionId), PC_JX(totpCode), PC_JX(totpBizCode))
};

// The rebind confirmations of both factors.
struct MfaSessionConfirmParam {
  std::string unbindSessionId, rebindSessionId, bindSessionId, verifyType, sessionId, verifySessionId,
      newEmailVerifySessionId, newTotpVerifySessionId;
  PC_JSONX_FIELDS(MfaSessionConfirmParam, PC_JX(unbindSessionId), PC_JX(rebindSessionId), PC_JX(bindSessionId),
                  PC_JX(verifyType), PC_JX(sessionId), PC_JX(verifySessionId), PC_JX(newEmailVerifySessionId),
                  PC_JX(newTotpVerifySessionId))
};

struct MfaEmailBindStartParam {
  std::string email;
  bool emailEncrypt = false;  // passed on
  PC_JSONX_FIELDS(MfaEmailBindStartParam, PC_JX(email), PC_JX(emailEncrypt))
};

struct MfaEmailBindConfirmParam {
  std::string sessionId, bindSessionId, email, emailCode;
  PC_JSONX_FIELDS(MfaEmailBindConfirmParam, PC_JX(sessionId), PC_JX(bindSessionId), PC_JX(email), PC_JX(emailCode))
};

struct MfaEmailConfirmParam {
  std::string bindSessionId, sessionId;
  PC_JSONX_FIELDS(MfaEmailConfirmParam, PC_JX(bindSessionId), PC_JX(sessionId))
};

struct MfaEmailUnbindConfirmParam {
  std::string verifyType, sessionId, unbindSessionId;
  PC_JSONX_FIELDS(MfaEmailUnbindConfirmParam, PC_JX(verifyType), PC_JX(sessionId), PC_JX(unbindSessionId))
};

struct VerifyPwdParam {
  std::string password;
  bool pwdEncrypt = false;  // passed on
  PC_JSONX_FIELDS(VerifyPwdParam, PC_JX(password), PC_JX(pwdEncrypt))
};

}  // namespace pc::api_impl::signin
