// The seven second-factor calls: an e-mail code sent and verified, an authenticator code
// verified, a trusted device asked to approve and polled, and the confirmation that turns the
// gathered proof into a sign-in. They serve the sign-in, registration and forgotten-password
// tasks, and the identity checks of a signed-in account (mfa_binding.h decides which).
#pragma once

#include <string>

#include "export/api_impl/core/instance/core.h"
#include "export/api_intf/rlt_callback.h"

namespace pc::api_impl::signin {

// Each answers 50103 on the caller's thread without an instance (AuthMfaTotpVerify excepted: its
// task form needs none); the rest runs on a worker task.
void AuthMfaLoginConfirm(core::Core& core, const std::string& params, const std::string& tId,
                         api_intf::RltCallbackPtr cb);
void AuthMfaEmailSend(core::Core& core, const std::string& params, const std::string& tId,
                      api_intf::RltCallbackPtr cb);
void AuthMfaEmailVerify(core::Core& core, const std::string& params, const std::string& tId,
                        api_intf::RltCallbackPtr cb);
void AuthMfaTotpVerify(core::Core& core, const std::string& params, const std::string& tId,
                       api_intf::RltCallbackPtr cb);
void AuthMfaTrustedDeviceRequest(core::Core& core, const std::string& params, const std::string& tId,
                                 api_intf::RltCallbackPtr cb);
void AuthMfaTrustedDeviceStatus(core::Core& core, const std::string& params, const std::string& tId,
                                api_intf::RltCallbackPtr cb);
void AuthMfaTrustedDeviceVerify(core::Core& core, const std::string& params, const std::string& tId,
                                api_intf::RltCallbackPtr cb);

}  // namespace pc::api_impl::signin
