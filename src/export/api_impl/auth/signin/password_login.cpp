// AuthLoginByPassword: the login task bound before any request, the platform's answer converted
// into an action, a success committed, a second-factor demand stored in the task.
#include "compat/errcode/errcode.h"
#include "export/api_impl/auth/signin/call_task.h"
#include "export/api_impl/auth/signin/login_commit.h"
#include "export/api_impl/auth/signin/login_task.h"
#include "export/api_impl/auth/signin/platform_login.h"
#include "export/api_impl/auth/signin/signin_calls.h"
#include "export/api_impl/core/node/endpoints.h"
#include "export/api_impl/core/platform_host/instance_host.h"
#include "export/api_impl/core/session_persist/login_prefill.h"
#include "pkg/ccontext/ccontext.h"
#include "pkg/ccontext/trim.h"

namespace pc::api_impl::signin {
namespace {

constexpr int32_t kPrefillPassword = 1;
constexpr int32_t kPrefillEmailCode = 2;

// Runs one password sign-in on the worker: parse, settle the trace id, bind the task, ask the
// platform, then act on the answer. The request's password is wiped on each way out once parsing
// has succeeded.
void passwordLoginTask(const core::CorePtr& core, const std::string& params, const std::string& tId,
                       const api_intf::RltCallbackPtr& cb) {
  const core::CoreInstancePtr& inst = core->Inst();
  auto req = parseAuthLoginByPasswordTaskReq(params);
  if (!req) return answerError(tId, cb, req.error());
  const TraceIdResult trace = resolveLoginTraceId(params, tId);
  if (trace.err) {
    wipeSecret(req->password);
    return answerError(tId, cb, trace.err);
  }
  // With no trace id from the rule the task id takes its place, so a call for task "t1" is then
  // answered under "t1". Failures above this line still use the raw tId.
  const std::string traceId = trace.traceId.empty() ? req->taskId : trace.traceId;
  bindLoginTask(req->taskId, req->email, req->password);

  const auto ep = node::endpointsOfInstance(inst.get());
  const std::string nodeId = inst->selectNodeId();
  auto action = loginByPasswordPlatform(ccontext::WithOperationID(ccontext::Context::Background(), traceId),
                                        ep.PlatformAPI, ep.IMAPI, ep.IMWS, {req->email, req->password}, traceId,
                                        nodeId);
  if (!action) {
    wipeSecret(req->password);
    return answerError(traceId, cb, action.error());
  }
  if (isAction(&*action, kActionLoginSuccess)) {
    // The session is committed before the prefill is saved and the task cleared. If the commit
    // fails, the host gets the error, no prefill is written and the task stays bound.
    if (auto err = applyLoginSuccessIfNeeded(core, &*action, traceId)) {
      wipeSecret(req->password);
      inst->LogW(traceId, "", "%s err=%v", "AuthLoginByPassword loginOmbrix", err);
      return answerError(traceId, cb, err);
    }
    session_persist::saveLatestLoginPrefill(core_platform_host::hostOf(inst).get(), req->email, req->password,
                                            kPrefillPassword);
    wipeSecret(req->password);
    clearLoginTask(req->taskId);
    return answerText(traceId, cb, marshalAuthActionSuccess(&*action));
  }
  // The success branch was the last user of this copy. The binding above was given the password
  // too, and saveLatestLoginPrefillFromLoginTask reads it from the task.
  wipeSecret(req->password);
  if (isAction(&*action, kActionMfaRequired)) {
    auto mfa = extractMfaRequiredFromAction(&*action);
    if (!mfa) return answerError(traceId, cb, mfa.error());
    // The demand is stored before the host is answered, so a confirmation sent right after the
    // answer finds it in the task.
    if (auto err = saveLoginMfaRequired(req->taskId, mfa->first, mfa->second)) return answerError(traceId, cb, err);
    return answerText(traceId, cb, marshalLoginActionForApp(&*action));
  }
  // An action that is neither a success nor a second-factor demand cannot be continued here and
  // ends as an argument error.
  answerError(traceId, cb, errcode::NewArgs());
}

}  // namespace

void AuthLoginByPassword(core::Core& c, const std::string& params, const std::string& tId,
                         api_intf::RltCallbackPtr cb) {
  // Checked on the caller's thread, so without an instance no task is started.
  if (!c.Inst()) return answerError(tId, cb, errcode::New(errcode::kCoreNotReady));
  goSignInTask("AuthLoginByPassword", tId, cb,
               [core = ownedCore(c), params, tId, cb] { passwordLoginTask(core, params, tId, cb); });
}

// Saves the prefill from the values the login task still holds, so it has to run before that task
// is cleared. A blank id or a null core makes it do nothing.
void saveLatestLoginPrefillFromLoginTask(const core::Core* c, std::string_view taskId) {
  const std::string id = ccontext::TrimSpace(taskId);
  if (id.empty() || !c) return;
  auto host = core_platform_host::hostOf(c->Inst());
  (void)withLoginTask(id, [&](LoginTaskContext& ctx) -> errs::Error {
    // The kind follows from the stored password: one that is empty or only spaces gives
    // kPrefillEmailCode (2), anything else kPrefillPassword (1).
    const int32_t type = ccontext::TrimSpace(ctx.Password).empty() ? kPrefillEmailCode : kPrefillPassword;
    session_persist::saveLatestLoginPrefill(host.get(), ctx.Email, ctx.Password, type);
    return nullptr;
  });
}

}  // namespace pc::api_impl::signin
