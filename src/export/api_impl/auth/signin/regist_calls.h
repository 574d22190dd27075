// The host operations of registration, and of a registration carried over from a forgotten-password
// task whose address turned out to have no account.
#pragma once

#include <string>
#include <string_view>

#include "export/api_impl/auth/signin/login_action.h"
#include "export/api_impl/core/instance/core.h"
#include "export/api_intf/rlt_callback.h"
#include "pkg/ccontext/context.h"

namespace pc::api_impl::signin {

// Each answers 50103 on the caller's thread without an instance; the rest runs on a worker task.
void RegisterPreCheck(core::Core& core, const std::string& params, const std::string& tId,
                      api_intf::RltCallbackPtr cb);
void RegisterSendOtp(core::Core& core, const std::string& params, const std::string& tId,
                     api_intf::RltCallbackPtr cb);
void RegisterEmailVerify(core::Core& core, const std::string& params, const std::string& tId,
                         api_intf::RltCallbackPtr cb);
void AuthRegister(core::Core& core, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb);
void ForgetPwdMarkNeedRegist(core::Core& core, const std::string& params, const std::string& tId,
                             api_intf::RltCallbackPtr cb);
void RegisterPrepareFromForgetPwd(core::Core& core, const std::string& params, const std::string& tId,
                                  api_intf::RltCallbackPtr cb);

// A registration signed in with an encrypted refresh credential is committed without a refresh
// token; a plain password sign-in on the same platform gets a full pair. Its action replaces the
// registration's when it succeeds with anything but another encrypted credential; otherwise (or
// without an address or password) the registration's action stays.
AuthActionResp resolvePlainLoginAfterEncryptedRegister(const ccontext::ContextPtr& ctx,
                                                       const core::CoreInstancePtr& inst, AuthActionResp action,
                                                       std::string_view email, std::string_view password,
                                                       std::string_view traceId);

}  // namespace pc::api_impl::signin
