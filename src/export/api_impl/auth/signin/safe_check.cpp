// AuthLoginSafeCheckSend and AuthLoginSafeCheckVerify.
#include "export/api_impl/auth/signin/safe_check.h"

#include "compat/errcode/errcode.h"
#include "export/api_impl/auth/signin/call_task.h"
#include "export/api_impl/auth/signin/login_task.h"
#include "export/api_impl/auth/signin/signin_calls.h"
#include "export/api_impl/core/params/params.h"
#include "tools/text/text.h"

namespace pc::api_impl::signin {
namespace {

// The send needs what a safe check would be sent for: the address and the password of a password
// sign-in that is still held (an e-mail code sign-in has none, an idle one has lost it).
errs::Error requireTaskCredentials(const std::string& taskId) {
  // Runs before the credentials are looked at, and its error is passed on unchanged.
  if (auto err = assertLoginTask(taskId)) return err;
  return withLoginTask(taskId, [](LoginTaskContext& c) -> errs::Error {
    // One blank value is enough to refuse: an address held with a password of spaces counts as no
    // credentials. The context is only read here, so a refused send leaves it unchanged.
    if (text::IsBlank(c.Email) || text::IsBlank(c.Password)) return errcode::New(errcode::kTaskGone);
    return nullptr;
  });
}

// Errors met before the trace id is settled are answered under the raw tId, later ones under the
// trace id. That id falls back to the request's task id, which the parser has already made
// non-empty.
void safeCheckSendTask(const std::string& params, const std::string& tId, const api_intf::RltCallbackPtr& cb) {
  auto req = parseAuthLoginSafeCheckTaskReq(params);
  if (!req) return answerError(tId, cb, req.error());
  const TraceIdResult trace = resolveLoginTraceId(params, tId);
  if (trace.err) return answerError(tId, cb, trace.err);
  const std::string traceId = trace.traceId.empty() ? req->taskId : trace.traceId;
  if (auto err = requireTaskCredentials(req->taskId)) return answerError(traceId, cb, err);
  // Argument, trace and task errors have all been answered above, so a host gets this code only
  // for a well-formed call on a task that still holds its credentials.
  answerError(traceId, cb, errcode::New(errcode::kNotImplemented));
}

void safeCheckVerifyTask(const std::string& params, const std::string& tId, const api_intf::RltCallbackPtr& cb) {
  auto req = parseAuthLoginSafeCheckVerifyTaskReq(params);
  if (!req) return answerError(tId, cb, req.error());
  const TraceIdResult trace = resolveLoginTraceId(params, tId);
  if (trace.err) return answerError(tId, cb, trace.err);
  const std::string traceId = trace.traceId.empty() ? req->taskId : trace.traceId;
  // Asks less than the send does: the task has to pass this check, but no address or password is
  // looked for.
  if (auto err = assertLoginTask(req->taskId)) return answerError(traceId, cb, err);
  answerError(traceId, cb, errcode::New(errcode::kNotImplemented));
}

}  // namespace

// Trims in place, so callers compare and trace with the cleaned id: " t1 " becomes "t1", while "
// " becomes empty and is refused as a bad argument.
std::expected<SafeCheckSendReq, errs::Error> parseAuthLoginSafeCheckTaskReq(std::string_view paramsJSON) {
  auto req = export_api_impl_params::parseJSONParam<SafeCheckSendReq>(paramsJSON);
  if (!req) return req;
  req->taskId = text::Trimmed(req->taskId);
  if (req->taskId.empty()) return std::unexpected(errcode::NewArgs());
  return req;
}

// Both values are judged after trimming, so "t1" with a code of spaces is a bad argument. The
// code's format is not checked.
std::expected<SafeCheckVerifyReq, errs::Error> parseAuthLoginSafeCheckVerifyTaskReq(std::string_view paramsJSON) {
  auto req = export_api_impl_params::parseJSONParam<SafeCheckVerifyReq>(paramsJSON);
  if (!req) return req;
  req->taskId = text::Trimmed(req->taskId);
  req->smsCode = text::Trimmed(req->smsCode);
  if (req->taskId.empty() || req->smsCode.empty()) return std::unexpected(errcode::NewArgs());
  return req;
}

void AuthLoginSafeCheckSend(core::Core& c, const std::string& params, const std::string& tId,
                            api_intf::RltCallbackPtr cb) {
  if (!c.Inst()) return answerError(tId, cb, errcode::New(errcode::kCoreNotReady));
  // The lambda copies the parameters, tId and callback because the worker may run after this call
  // has returned, when references to the caller's strings could dangle.
  goSignInTask("AuthLoginSafeCheckSend", tId, cb, [params, tId, cb] { safeCheckSendTask(params, tId, cb); });
}

void AuthLoginSafeCheckVerify(core::Core& c, const std::string& params, const std::string& tId,
                              api_intf::RltCallbackPtr cb) {
  if (!c.Inst()) return answerError(tId, cb, errcode::New(errcode::kCoreNotReady));
  goSignInTask("AuthLoginSafeCheckVerify", tId, cb, [params, tId, cb] { safeCheckVerifyTask(params, tId, cb); });
}

}  // namespace pc::api_impl::signin
