// The host operations of the sign-in (password, e-mail code, the safe checks), of the forgotten
// password's first step, of sign-out and the session checks, and the hand-over of a finished
// sign-in to the sign-in prefill.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "export/api_impl/core/instance/core.h"
#include "export/api_intf/rlt_callback.h"
#include "pkg/timer/clock.h"

namespace pc::api_impl::signin {

// 50103 on the caller's thread without an instance; the rest on a worker task.
void AuthLoginByPassword(core::Core& core, const std::string& params, const std::string& tId,
                         api_intf::RltCallbackPtr cb);
// The same shape: 50103 on the caller's thread without an instance; the rest on a worker task.
void AuthLoginEmailSend(core::Core& core, const std::string& params, const std::string& tId,
                        api_intf::RltCallbackPtr cb);
void AuthLoginEmailVerify(core::Core& core, const std::string& params, const std::string& tId,
                          api_intf::RltCallbackPtr cb);
void AuthLoginSafeCheckSend(core::Core& core, const std::string& params, const std::string& tId,
                            api_intf::RltCallbackPtr cb);
void AuthLoginSafeCheckVerify(core::Core& core, const std::string& params, const std::string& tId,
                              api_intf::RltCallbackPtr cb);
void AuthResetPasswordSubmitEmail(core::Core& core, const std::string& params, const std::string& tId,
                                  api_intf::RltCallbackPtr cb);
// Always answers {"ok":true}, on a worker task.
void Logout(core::Core& core, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb);
std::string AccountIsLoginSync(core::Core& core, const std::string& params, const std::string& tId);
std::string DisConnectSync(core::Core& core, const std::string& params, const std::string& tId);

// (node, account) of the slot a sign-out ends: the instance's node; the routing account, else the
// configured one.
std::pair<std::string, std::string> resolveLogoutSlot(const core::Core* core);

// The bound task's e-mail and password to the node's prefill (type 1 with a password, else 2);
// nothing for a blank or stale task id.
void saveLatestLoginPrefillFromLoginTask(const core::Core* core, std::string_view taskId);

// The clock of the sign-out's platform deadline (tests); none restores the default clock.
void SetLogoutClock(std::shared_ptr<timer::Clock> clock);

// Installs the calls above into the core.
void InstallSignInCalls();

}  // namespace pc::api_impl::signin
