// AuthLoginEmailSend and AuthLoginEmailVerify. Both requests are public (the task as "tid", no
// token, no space) and neither is a pure read: the transport never repeats them once written.
#include "export/api_impl/auth/signin/email_login.h"

#include <nlohmann/json.hpp>

#include "compat/errcode/errcode.h"
#include "export/api_impl/core/params/params.h"
#include "export/api_impl/auth/signin/call_task.h"
#include "export/api_impl/auth/signin/login_commit.h"
#include "export/api_impl/auth/signin/login_task.h"
#include "export/api_impl/auth/signin/platform_login.h"
#include "export/api_impl/auth/signin/signin_calls.h"
#include "export/api_impl/core/platform_session/base/platform_call.h"
#include "pkg/ccontext/ccontext.h"
#include "tools/text/text.h"
#include "tools/jsonx/tree_parse.h"

namespace pc::api_impl::signin {
namespace {

using export_api_impl_params::parseJSONParam;

ccontext::ContextPtr emailLoginContext(const std::string& traceId) {
  return ccontext::WithOperationID(ccontext::Context::Background(), traceId);
}

// Binds the address to the task, asks the platform to mail the code and answers with the pause
// before another send.
void emailSendTask(const core::CorePtr& core, const std::string& params, const std::string& tId,
                   const api_intf::RltCallbackPtr& cb) {
  auto req = parseAuthLoginEmailSendTaskReq(params);
  // Until the trace id is settled, errors are answered under the host's `tId`; from then on every
  // answer uses the trace id.
  if (!req) return answerError(tId, cb, req.error());
  const TraceIdResult trace = resolveLoginTraceId(params, tId);
  if (trace.err) return answerError(tId, cb, trace.err);
  const std::string traceId = trace.traceId.empty() ? req->taskId : trace.traceId;
  // Bound before the request so that a verify can find the address; a failed send leaves the
  // binding in place.
  bindLoginTask(req->taskId, req->email, "");

  // The verify posts to the same path, and sendOnly is what marks this request as asking only for
  // the mail.
  const nlohmann::json body{{"email", req->email}, {"sendOnly", true}};
  auto r = postRsimJSON(emailLoginContext(traceId), core->Inst(), kLoginWithEmailPath, body, traceId);
  if (r.err) return answerError(traceId, cb, r.err);
  const AuthActionResp pass{
      std::string(kActionPass),
      nlohmann::ordered_json{{"coolDownSeconds", emailCoolDownSeconds(platform_session::DataBytes(r))}}};
  answerText(traceId, cb, marshalAuthActionSuccess(&pass));
}

// Takes the address from the bound task, sends it with the code, and then either commits the
// sign-in or stores the second-factor demand, depending on the action in the platform's answer.
void emailVerifyTask(const core::CorePtr& core, const std::string& params, const std::string& tId,
                     const api_intf::RltCallbackPtr& cb) {
  auto req = parseAuthLoginEmailVerifyTaskReq(params);
  if (!req) return answerError(tId, cb, req.error());
  const TraceIdResult trace = resolveLoginTraceId(params, tId);
  if (trace.err) return answerError(tId, cb, trace.err);
  const std::string traceId = trace.traceId.empty() ? req->taskId : trace.traceId;

  std::string email;
  auto readEmail = [&](LoginTaskContext& c) -> errs::Error {
    // The address is copied out so that the request below needs nothing from the task context. A
    // task with a blank address is reported as gone, just as if it could not be used.
    email = text::Trimmed(c.Email);
    return email.empty() ? errs::Error(errcode::New(errcode::kTaskGone)) : nullptr;
  };
  if (auto err = withLoginTask(req->taskId, readEmail)) return answerError(traceId, cb, err);

  // The address comes from the task and not from the host's parameters, so the code is checked
  // against the address the task was bound to.
  const nlohmann::json body{{"email", email}, {"code", req->emailCode}};
  auto r = postRsimJSON(emailLoginContext(traceId), core->Inst(), kLoginWithEmailPath, body, traceId);
  if (r.err) return answerError(traceId, cb, r.err);
  auto action = convertPlatformLoginDataToAction(platform_session::DataBytes(r));
  if (!action) return answerError(traceId, cb, action.error());

  if (isAction(&*action, kActionLoginSuccess)) {
    // The sign-in is committed before the task is cleared and the success answered. If the commit
    // fails, the host gets that error and the task is not cleared here.
    if (auto err = applyLoginSuccessIfNeeded(core, &*action, traceId)) return answerError(traceId, cb, err);
    // An e-mail code sign-in leaves nothing to prefill the next one with.
    clearLoginTask(req->taskId);
    return answerText(traceId, cb, marshalAuthActionSuccess(&*action));
  }
  if (isAction(&*action, kActionMfaRequired)) {
    auto mfa = extractMfaRequiredFromAction(&*action);
    if (!mfa) return answerError(traceId, cb, mfa.error());
    // Stored before the host is answered, so the second-factor step can rely on finding it under
    // the same task. The task is kept for that reason, unlike after a success.
    if (auto err = saveLoginMfaRequired(req->taskId, mfa->first, mfa->second)) return answerError(traceId, cb, err);
    return answerText(traceId, cb, marshalLoginActionForApp(&*action));
  }
  // An action that is neither a success nor a second-factor demand is answered as an argument
  // error, so the host still gets its answer.
  answerError(traceId, cb, errcode::NewArgs());
}

}  // namespace

std::expected<EmailLoginSendReq, errs::Error> parseAuthLoginEmailSendTaskReq(std::string_view paramsJSON) {
  auto req = parseJSONParam<EmailLoginSendReq>(paramsJSON);
  if (!req) return req;
  req->taskId = text::Trimmed(req->taskId);
  req->email = text::Trimmed(req->email);
  // Tested after trimming, so a value made only of spaces is refused like an empty one.
  if (req->taskId.empty() || req->email.empty()) return std::unexpected(errcode::NewArgs());
  return req;
}

std::expected<EmailLoginVerifyReq, errs::Error> parseAuthLoginEmailVerifyTaskReq(std::string_view paramsJSON) {
  auto req = parseJSONParam<EmailLoginVerifyReq>(paramsJSON);
  if (!req) return req;
  req->taskId = text::Trimmed(req->taskId);
  // Spaces around a pasted code are dropped here, so " 123456 " is sent as "123456".
  req->emailCode = text::Trimmed(req->emailCode);
  if (req->taskId.empty() || req->emailCode.empty()) return std::unexpected(errcode::NewArgs());
  return req;
}

int64_t emailCoolDownSeconds(std::string_view data) {
  const auto j = jsonx::ParseTree<nlohmann::json>(data);
  if (!j.is_object()) return kDefaultEmailCoolDownSeconds;
  const auto it = j.find("expireTimeSeconds");
  // Only a JSON integer is accepted: 90 gives 90, while "90" and 90.0 both fall back to 60.
  if (it == j.end() || !it->is_number_integer()) return kDefaultEmailCoolDownSeconds;
  const int64_t seconds = it->get<int64_t>();
  // Zero and negative values also give the default, so the host never receives a pause below one
  // second.
  return seconds > 0 ? seconds : kDefaultEmailCoolDownSeconds;
}

void AuthLoginEmailSend(core::Core& c, const std::string& params, const std::string& tId,
                        api_intf::RltCallbackPtr cb) {
  // Checked on the calling thread, so a core without an instance is answered at once and no worker
  // is started.
  if (!c.Inst()) return answerError(tId, cb, errcode::New(errcode::kCoreNotReady));
  // The task captures the pointer from ownedCore and copies of the arguments, because the
  // references passed in may end before the work does.
  goSignInTask("AuthLoginEmailSend", tId, cb,
               [core = ownedCore(c), params, tId, cb] { emailSendTask(core, params, tId, cb); });
}

void AuthLoginEmailVerify(core::Core& c, const std::string& params, const std::string& tId,
                          api_intf::RltCallbackPtr cb) {
  // Same order as the send: the instance is checked first, and only then is the work handed to a
  // task with its own copies.
  if (!c.Inst()) return answerError(tId, cb, errcode::New(errcode::kCoreNotReady));
  goSignInTask("AuthLoginEmailVerify", tId, cb,
               [core = ownedCore(c), params, tId, cb] { emailVerifyTask(core, params, tId, cb); });
}

}  // namespace pc::api_impl::signin
