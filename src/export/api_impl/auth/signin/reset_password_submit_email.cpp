// AuthResetPasswordSubmitEmail: the first call of a password reset binds the task to the address
// and answers the ways of proving identity. It asks the platform nothing, so it tells nobody
// whether the address has an account.
#include <nlohmann/json.hpp>

#include "export/api_impl/auth/signin/call_task.h"
#include "export/api_impl/auth/signin/forget_pwd_requests.h"
#include "export/api_impl/auth/signin/forget_pwd_task.h"
#include "export/api_impl/auth/signin/signin_calls.h"
#include "export/api_impl/core/guard/guards.h"

namespace pc::api_impl::signin {
namespace {

void submitEmailTask(const std::string& params, const std::string& tId, const api_intf::RltCallbackPtr& cb) {
  auto req = parseAuthResetPasswordSubmitEmailTaskReq(params);
  if (!req) return answerError(tId, cb, req.error());
  const TraceIdResult trace = resolveForgetPwdTraceId(params, tId);
  if (trace.err) return answerError(tId, cb, trace.err);
  const std::string traceId = trace.traceId.empty() ? req->taskId : trace.traceId;

  bindForgetPwdTask(req->taskId);
  // A task bound meanwhile by another call makes these fail with 50140.
  if (auto err = saveForgetPwdEmail(req->taskId, req->email)) return answerError(traceId, cb, err);
  const std::string methods = resetPasswordSubmitEmailPlatform(req->email);
  if (auto err = saveForgetPwdVerifyMethods(req->taskId, methods)) return answerError(traceId, cb, err);
  answerText(traceId, cb, marshalForgetPwdMapForApp(nlohmann::json{{"verifyMethod", nlohmann::json::parse(methods)}}));
}

}  // namespace

void AuthResetPasswordSubmitEmail(core::Core& c, const std::string& params, const std::string& tId,
                                  api_intf::RltCallbackPtr cb) {
  if (!guard::guardCallbackInitOnly(&c, "AuthResetPasswordSubmitEmail", tId, cb)) return;
  goSignInTask("AuthResetPasswordSubmitEmail", tId, cb, [params, tId, cb] { submitEmailTask(params, tId, cb); });
}

}  // namespace pc::api_impl::signin
