// RegisterPreCheck, RegisterSendOtp, RegisterEmailVerify and AuthRegister. Every request is public
// (the task as "tid", no token, no space); the session ids of the platform stay in the task and
// never reach the host, and the password travels only in the request bodies.
#include <nlohmann/json.hpp>

#include "compat/errcode/errcode.h"
#include "export/api_impl/auth/signin/call_task.h"
#include "export/api_impl/auth/signin/forget_pwd_task.h"
#include "export/api_impl/auth/signin/login_commit.h"
#include "export/api_impl/auth/signin/login_task.h"
#include "export/api_impl/auth/signin/platform_login.h"
#include "export/api_impl/auth/signin/regist_calls.h"
#include "export/api_impl/auth/signin/regist_requests.h"
#include "export/api_impl/auth/signin/regist_task.h"
#include "export/api_impl/core/instance/account/login_success_parse.h"
#include "export/api_impl/core/node/endpoints.h"
#include "export/api_impl/core/platform_host/instance_host.h"
#include "export/api_impl/core/runtime/ombrix_runtime.h"
#include "export/api_impl/core/session_persist/login_prefill.h"
#include "pkg/ccontext/ccontext.h"
#include "tools/text/text.h"

namespace pc::api_impl::signin {
namespace {

// The sign-in prefill kind of an account that has just registered.
constexpr int32_t kPrefillRegistration = 3;

// The shared answer when the task lacks what a step needs, such as its address, its session or its
// verified mark.
errs::Error registGone() { return errcode::New(errcode::kTaskGone); }

// A parsed registration call with its trace id (the task id, or the tId when the task is blank).
template <class Req>
struct RegistCall {
  Req req;
  std::string traceId;
  // Carries traceId as its operation id, so the platform requests of the call are made under the
  // same id as its answer.
  ccontext::ContextPtr ctx;
};

// Decodes the parameters and applies the trace rule; answers the failure and gives none.
template <class Req, class Parse>
std::optional<RegistCall<Req>> beginRegistCall(Parse parse, const std::string& params, const std::string& tId,
                                               const api_intf::RltCallbackPtr& cb) {
  // A failure is answered here under the raw tId. Callers must simply return when they get
  // nothing, or the callback would be answered twice.
  auto req = parse(params);
  if (!req) {
    answerError(tId, cb, req.error());
    return std::nullopt;
  }
  const TraceIdResult trace = resolveRegistTraceId(params, tId);
  if (trace.err) {
    answerError(tId, cb, trace.err);
    return std::nullopt;
  }
  std::string traceId = trace.traceId.empty() ? req->taskId : trace.traceId;
  // Built while traceId still holds its text, since the return below moves it away.
  auto ctx = ccontext::WithOperationID(ccontext::Context::Background(), traceId);
  return RegistCall<Req>{std::move(*req), std::move(traceId), std::move(ctx)};
}

void registPreCheckTask(const core::CorePtr& core, const std::string& params, const std::string& tId,
                  const api_intf::RltCallbackPtr& cb) {
  auto call = beginRegistCall<RegisterPreCheckReq>(parseRegisterPreCheckTaskReq, params, tId, cb);
  if (!call) return;
  // The address is put into the task here because registSendOtpTask takes it from there and not
  // from its own parameters.
  bindRegistTask(call->req.taskId, call->req.email);
  if (auto err = registerPreCheckPlatform(call->ctx, core->Inst(), call->req.email, call->traceId)) {
    return answerError(call->traceId, cb, err);
  }
  answerText(call->traceId, cb, std::string());
}

// Sends the code to the address held in the task and keeps the session id of the answer there, for
// registEmailVerifyTask to read.
void registSendOtpTask(const core::CorePtr& core, const std::string& params, const std::string& tId,
                 const api_intf::RltCallbackPtr& cb) {
  auto call = beginRegistCall<RegisterSendOtpReq>(parseRegisterSendOtpTaskReq, params, tId, cb);
  if (!call) return;
  const std::string& taskId = call->req.taskId;
  std::string email;
  // Runs inside withRegistTask and only copies the address out, so the platform request below is
  // made outside that access. A blank address counts as a task that is gone.
  auto readEmail = [&](const RegistTaskContext& c) -> errs::Error {
    email = text::Trimmed(c.Email);
    return email.empty() ? registGone() : nullptr;
  };
  if (auto err = withRegistTask(taskId, readEmail)) return answerError(call->traceId, cb, err);

  auto action = registerSendOtpHTTP(call->ctx, core->Inst(), email, call->traceId);
  if (!action) return answerError(call->traceId, cb, action.error());
  // Without a session the code cannot be verified, although the platform accepted the request.
  if (auto err = saveRegistSessionId(taskId, extractAuthActionSessionId(&*action))) {
    return answerError(call->traceId, cb, err);
  }
  answerText(call->traceId, cb, marshalRegistActionForApp(&*action));
}

// Verifies the emailed code against the session of the task. The result may be a finished sign-in,
// a pass that leaves AuthRegister to follow, or a second-factor demand; each leaves the task in a
// different state.
void registEmailVerifyTask(const core::CorePtr& core, const std::string& params, const std::string& tId,
                     const api_intf::RltCallbackPtr& cb) {
  auto call = beginRegistCall<RegisterEmailVerifyReq>(parseRegisterEmailVerifyTaskReq, params, tId, cb);
  if (!call) return;
  const std::string& taskId = call->req.taskId;
  const std::string& traceId = call->traceId;
  const core::CoreInstancePtr& inst = core->Inst();
  std::string sessionId;
  auto readSession = [&](const RegistTaskContext& c) -> errs::Error {
    sessionId = text::Trimmed(c.SessionId);
    return sessionId.empty() ? registGone() : nullptr;
  };
  if (auto err = withRegistTask(taskId, readSession)) return answerError(traceId, cb, err);

  auto action = registerEmailVerifyHTTP(call->ctx, inst, sessionId, call->req.emailCode, traceId);
  // The code was accepted but the account still has to sign in, so a second request does that at
  // once. Its result replaces the first, and the steps below treat both alike.
  if (action && isAction(&*action, kActionNeedLogin)) {
    std::string loginSession = extractAuthActionSessionId(&*action);
    // The session named in the answer is preferred; without one the session just verified is used.
    // An answer with "s2" signs in with "s2", an answer with none with the task's own id.
    if (loginSession.empty()) loginSession = sessionId;
    action = loginWithOtpSessionHTTP(call->ctx, inst, loginSession, traceId);
  }
  if (!action) return answerError(traceId, cb, action.error());

  // A success and a pass both prove the code, so both mark the task verified. A second-factor
  // demand does not.
  const bool signedIn = isAction(&*action, kActionLoginSuccess);
  if (signedIn || isAction(&*action, kActionPass)) {
    // A task bound meanwhile by another call: nothing is signed in for a task that is gone.
    if (auto err = markRegistVerified(taskId, call->req.emailCode)) return answerError(traceId, cb, err);
  }
  // Runs after the task was marked, so a sign-in is committed only for a task that still exists.
  // When the commit fails the task is not cleared.
  if (auto err = applyLoginSuccessIfNeeded(core, &*action, traceId)) {
    engine_runtime::logOmbrixError(inst.get(), traceId, "RegisterEmailVerify loginOmbrix", err);
    return answerError(traceId, cb, err);
  }
  // A finished sign-in has no further use for the task. After a pass it must stay, because
  // readVerifiedRegistTask looks for its session and verified mark when AuthRegister comes.
  if (signedIn) clearRegistTask(taskId);
  if (isAction(&*action, kActionMfaRequired)) {
    auto mfa = extractMfaRequiredFromAction(&*action);
    if (!mfa) return answerError(traceId, cb, mfa.error());
    // Here a demand that cannot be stored fails the call, unlike in keepRegistSubmitMfa: the
    // confirmation that follows would not find it in the task.
    if (auto err = saveRegistMfaRequired(taskId, mfa->first, mfa->second)) return answerError(traceId, cb, err);
  }
  answerText(traceId, cb, marshalRegistActionForApp(&*action));
}

// Copies taken out of the task in one access, so the submit works on one consistent pair even if
// the task changes during the request.
struct RegistSubmitTaskValues {
  std::string sessionId;
  std::string email;
};

// The task's verified session and its address; task gone without a verified session.
std::expected<RegistSubmitTaskValues, errs::Error> readVerifiedRegistTask(std::string_view taskId) {
  // The verified mark and a non-blank session decide. The address is copied as it is and may be
  // empty, in which case the submit goes on and only the later password sign-in is skipped.
  RegistSubmitTaskValues out;
  auto read = [&](const RegistTaskContext& c) -> errs::Error {
    out.sessionId = text::Trimmed(c.SessionId);
    out.email = text::Trimmed(c.Email);
    return !c.Verified || out.sessionId.empty() ? registGone() : nullptr;
  };
  if (auto err = withRegistTask(taskId, read)) return std::unexpected(err);
  return out;
}

// A second-factor demand at submit: the task keeps its ticket so the confirmations of the
// registration task find it. The host has its answer either way, so a failure is only logged.
void keepRegistSubmitMfa(const core::CoreInstance* inst, std::string_view taskId, const AuthActionResp& action,
                         std::string_view traceId) {
  auto mfa = extractMfaRequiredFromAction(&action);
  // A demand that cannot be read and one that cannot be saved end in the same err, so one log line
  // covers both.
  errs::Error err = mfa ? saveRegistMfaRequired(taskId, mfa->first, mfa->second) : mfa.error();
  if (err) core::LogW(inst, traceId, "", "AuthRegister save mfa state failed err=%v", err);
}

// Submits the registration for a verified task. The steps are: import a linked forgotten-password
// proof if there is one, read the verified session, send the request, replace an encrypted refresh
// token if needed, commit the sign-in, then save the prefill and clear the tasks. The password is
// needed up to the prefill, so it is wiped at the end or in fail.
void authRegisterTask(const core::CorePtr& core, const std::string& params, const std::string& tId,
                      const api_intf::RltCallbackPtr& cb) {
  auto call = beginRegistCall<AuthRegisterReq>(parseAuthRegisterTaskReq, params, tId, cb);
  if (!call) return;
  AuthRegisterReq& req = call->req;
  const std::string& traceId = call->traceId;
  const core::CoreInstancePtr& inst = core->Inst();
  // Failures from here on go through this helper, which keeps the wipe and the answer together. A
  // new early return should use it as well.
  auto fail = [&](const errs::Error& err) {
    wipeSecret(req.password);
    answerError(traceId, cb, err);
  };

  if (!req.linkForgetPwdTaskId.empty()) {
    // The forgotten-password slot is read and released before the registration slot is written.
    auto carried = peekForgetPwdNeedRegistImport(req.linkForgetPwdTaskId);
    if (!carried) return fail(carried.error());
    // The task's address may have changed since its proof was made: that proof verified another.
    if (!forgetPwdProofMadeFor(*carried, carried->email)) {
      wipeSecret(carried->proof);
      return fail(errcode::New(errcode::kTaskGone));
    }
    // The import comes before the verified check below, so a linked call passes the same check as
    // one that went through RegisterEmailVerify.
    importNeedRegistToRegistTask(req.taskId, carried->email, carried->proof);
    wipeSecret(carried->proof);
  }
  auto task = readVerifiedRegistTask(req.taskId);
  if (!task) return fail(task.error());

  RegistSubmit submit{task->sessionId, req.password, req.nickname, task->email};
  auto action = authRegisterHTTP(call->ctx, inst, submit, traceId);
  // Only the submit's own values are wiped here. req.password is still needed for the fallback
  // sign-in and for the prefill.
  wipeSecret(submit.password);
  wipeSecret(submit.sessionId);
  if (!action) return fail(action.error());
  // Must come before the commit, so that the commit works on the replaced action when there is
  // one.
  AuthActionResp result = resolvePlainLoginAfterEncryptedRegister(call->ctx, inst, std::move(*action), task->email,
                                                                  req.password, traceId);

  if (auto err = applyLoginSuccessIfNeeded(core, &result, traceId)) {
    engine_runtime::logOmbrixError(inst.get(), traceId, "AuthRegister loginOmbrix", err);
    return fail(err);
  }
  // The prefill and the clearing wait for a committed sign-in. With any other action both tasks
  // stay, the linked forgotten-password one included.
  if (isAction(&result, kActionLoginSuccess)) {
    session_persist::saveLatestLoginPrefill(core_platform_host::hostOf(inst).get(), task->email, req.password,
                                            kPrefillRegistration);
    clearRegistTask(req.taskId);
    if (!req.linkForgetPwdTaskId.empty()) clearForgetPwdTask(req.linkForgetPwdTaskId);
  } else if (isAction(&result, kActionMfaRequired)) {
    // The ticket is stored before the answer goes out, so a quick confirmation can already find
    // it.
    keepRegistSubmitMfa(inst.get(), req.taskId, result, traceId);
  }
  wipeSecret(req.password);
  answerText(traceId, cb, marshalAuthActionSuccess(&result));
}

// The calls need an instance (50103 on the caller's thread); the rest runs on a worker task.
template <class Work>
void goRegistCall(core::Core& c, std::string_view name, const std::string& params, const std::string& tId,
                  api_intf::RltCallbackPtr cb, Work work) {
  if (!c.Inst()) return answerError(tId, cb, errcode::New(errcode::kCoreNotReady));
  // Everything is captured by value together with an owned core, because the worker may run after
  // the caller's references are gone.
  goSignInTask(name, tId, cb, [core = ownedCore(c), params, tId, cb, work] { work(core, params, tId, cb); });
}

}  // namespace

// Returns the action to commit after a registration. When the given one carries an encrypted
// refresh token, a password sign-in is tried to get one without it. This never fails the
// registration: whenever the replacement is not usable, the original action comes back.
AuthActionResp resolvePlainLoginAfterEncryptedRegister(const ccontext::ContextPtr& ctx,
                                                       const core::CoreInstancePtr& inst, AuthActionResp action,
                                                       std::string_view email, std::string_view password,
                                                       std::string_view traceId) {
  if (!core::loginActionHasEncryptedRefresh(action)) return action;
  const std::string address = text::Trimmed(email);
  // The fallback needs the address, the password and an instance. If one is missing nothing is
  // sent and the encrypted action is kept.
  if (address.empty() || password.empty() || !inst) {
    core::LogW(inst.get(), traceId, "", "register encrypted RT skip platform login missing email or password");
    return action;
  }
  const auto ep = node::endpointsOfInstance(inst.get());
  PasswordCredentials credentials{address, std::string(password)};
  auto plain = loginByPasswordPlatform(ctx, ep.PlatformAPI, ep.IMAPI, ep.IMWS, credentials, traceId,
                                       inst->selectNodeId());
  // This copy was made for the one request and is wiped before its result is judged; the caller
  // still owns and wipes its own password.
  wipeSecret(credentials.password);
  // The sign-in must succeed and its action must itself be free of an encrypted refresh token. If
  // it comes back encrypted again, replacing would gain nothing, so the first action is kept.
  if (plain && !core::loginActionHasEncryptedRefresh(*plain)) {
    core::LogI(inst.get(), traceId, "", "register encrypted RT replaced by platform password login");
    return std::move(*plain);
  }
  // The error is empty when the sign-in worked but was encrypted again, so the warning below is
  // then logged without a cause.
  const errs::Error err = plain ? errs::Error() : plain.error();
  core::LogW(inst.get(), traceId, "", "register encrypted RT platform login fallback failed err=%v", err);
  return action;
}

void RegisterPreCheck(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb) {
  goRegistCall(c, "RegisterPreCheck", params, tId, std::move(cb), registPreCheckTask);
}

// Needs the address that RegisterPreCheck put into the same task; without it the answer is
// kTaskGone.
void RegisterSendOtp(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb) {
  goRegistCall(c, "RegisterSendOtp", params, tId, std::move(cb), registSendOtpTask);
}

// Needs the session that RegisterSendOtp stored, and may already finish the sign-in, in which case
// the task is cleared and no AuthRegister follows for it.
void RegisterEmailVerify(core::Core& c, const std::string& params, const std::string& tId,
                         api_intf::RltCallbackPtr cb) {
  goRegistCall(c, "RegisterEmailVerify", params, tId, std::move(cb), registEmailVerifyTask);
}

// Needs a task verified by RegisterEmailVerify, or a linked forgotten-password task whose proof
// can be imported.
void AuthRegister(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb) {
  goRegistCall(c, "AuthRegister", params, tId, std::move(cb), authRegisterTask);
}

}  // namespace pc::api_impl::signin
