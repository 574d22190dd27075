// A signed-in account's second factors: the overview, and the start and confirm of binding,
// rebinding and unbinding an authenticator or a backup e-mail; also the password check and the
// start and confirm of a password reset. Factor changes keep no state in the core: the platform's
// change session travels through the host from start to confirm.
#pragma once

#include <string>

#include "export/api_impl/core/instance/core.h"
#include "export/api_intf/rlt_callback.h"

namespace pc::api_impl::signin {

// The factor calls answer 50103/50102 on the caller's thread without a signed-in instance; the
// reset calls 50103 without an instance; AuthVerifyPwd has no guard. The rest runs on a worker task.
#define PC_MFA_MANAGE_CALL_NAMES(X)                                                                       \
  X(AuthMfaManageList) X(AuthMfaTotpBindStart) X(AuthMfaTotpBindConfirm) X(AuthMfaTotpUnbindStart)        \
  X(AuthMfaTotpUnbindConfirm) X(AuthMfaTotpRebindStart) X(AuthMfaTotpRebindConfirm) X(AuthMfaEmailBindStart) \
  X(AuthMfaEmailBindConfirm) X(AuthMfaEmailConfirm) X(AuthMfaEmailRebindStart) X(AuthMfaEmailRebindConfirm) \
  X(AuthMfaEmailUnbindStart) X(AuthMfaEmailUnbindConfirm) X(AuthVerifyPwd) X(AuthResetPasswordStart)      \
  X(AuthResetPasswordConfirm)

#define PC_MFA_MANAGE_CALL_DECLARE(Name) \
  void Name(core::Core& core, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb);
PC_MFA_MANAGE_CALL_NAMES(PC_MFA_MANAGE_CALL_DECLARE)
#undef PC_MFA_MANAGE_CALL_DECLARE

}  // namespace pc::api_impl::signin
