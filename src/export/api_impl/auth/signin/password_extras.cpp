// The password check of a signed-in (or signing-in) account, and the start and confirmation of a
// password reset inside the forgotten-password task.
#include <utility>

#include "compat/errcode/errcode.h"
#include "export/api_impl/auth/signin/call_task.h"
#include "export/api_impl/auth/signin/forget_pwd_requests.h"
#include "export/api_impl/auth/signin/forget_pwd_task.h"
#include "export/api_impl/auth/signin/login_task.h"
#include "export/api_impl/auth/signin/mfa_call.h"
#include "export/api_impl/auth/signin/mfa_manage_calls.h"
#include "export/api_impl/auth/signin/mfa_manage_params.h"
#include "export/api_impl/core/guard/guards.h"
#include "export/api_impl/core/params/params.h"
#include "export/api_impl/core/platform_host/instance_host.h"
#include "export/api_impl/core/platform_json/readers.h"
#include "export/api_impl/core/session_persist/login_prefill.h"
#include "tools/text/text.h"

namespace pc::api_impl::signin {
namespace {

constexpr std::string_view kVerifyPasswordPath = "/platform/node/auth/verify_password";
constexpr std::string_view kResetPasswordConfirmPath = "/platform/node/auth/reset_password/confirm";

// Sends the password for checking and passes the platform's JSON on to the host. The
// optional-token POST is used because the account may still be signing in.
void verifyPwdTask(const MfaCall& call) {
  auto p = export_api_impl_params::parseJSONParam<VerifyPwdParam>(call.params());
  if (!p) return call.fail(p.error());
  std::string password = text::Trimmed(p->password);
  // Only the trimmed copy is used from here on, so the one in the parameters is wiped before the
  // first return that follows.
  wipeSecret(p->password);
  if (password.empty()) return call.fail(errcode::NewArgs());
  auto r = call.postAuthOptional(kVerifyPasswordPath, {{"password", password}, {"pwdEncrypt", p->pwdEncrypt}});
  // Wiped before the result is looked at, which covers the failure and the success returns alike.
  wipeSecret(password);
  if (!r) return call.fail(r.error());
  // A blank body is a success without data. The host still gets an object, as it does below for a
  // JSON null.
  if (text::IsBlank(*r)) return call.answerText(std::string("{}"));
  auto object = platform_json::parseJSONObject(*r);
  if (!object) return call.fail(object.error());
  // The replace handler puts U+FFFD in place of invalid UTF-8; with the default strict handler
  // dump would throw on it.
  call.answerText(object->is_null() ? std::string("{}") : object->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// The reset calls answer under their task (the trace rule of every account flow).
void goResetCall(core::Core& c, std::string_view name, const std::string& params, const std::string& tId,
                 api_intf::RltCallbackPtr cb, void (*work)(const MfaCall&)) {
  // A refused guard ends the call before any task is started. The lambda holds its own copies and
  // an owned core, because it may run after this function has returned.
  if (!guard::guardCallbackInitOnly(&c, name, tId, cb)) return;
  goSignInTask(name, tId, cb, [core = ownedCore(c), params, tId, cb, work] {
    // A failure here is answered under the raw tId, since no trace id is settled yet. From then on
    // the work runs under trace.traceId.
    const TraceIdResult trace = resolveForgetPwdTraceId(params, tId);
    if (trace.err) return answerError(tId, cb, trace.err);
    work(MfaCall(core, params, trace.traceId, cb));
  });
}

// Binds the task, asks the platform to start the reset, and stores the reset session with the
// address it was started for, which resetConfirmTask later needs.
void resetStartTask(const MfaCall& call) {
  auto req = parseAuthResetPasswordStartTaskReq(call.params());
  if (!req) return call.fail(req.error());
  bindForgetPwdTask(req->taskId);
  // Without an address the call only binds the task: it succeeds with an empty object and sends
  // nothing.
  if (req->email.empty()) return call.answerText(std::string("{}"));
  if (auto err = saveForgetPwdEmail(req->taskId, req->email)) return call.fail(err);
  auto r = call.postPublic(kResetPasswordStartPath, {{"email", req->email}});
  if (!r) return call.fail(r.error());
  auto object = platform_json::parseJSONObject(*r);
  if (!object) return call.fail(object.error());
  if (object->is_object()) {
    auto it = object->find("resetSessionId");
    // The session id may arrive under either name. {"sessionId":"s1"} gains "resetSessionId":"s1"
    // before the id is extracted and the answer is built, so both see it; with neither name
    // present the member becomes null.
    if (it == object->end() || it->is_null()) (*object)["resetSessionId"] = object->value("sessionId", nlohmann::json());
  }
  if (auto err = saveForgetPwdResetSessionId(req->taskId, extractResetSessionIdFromMap(*object), req->email)) {
    return call.fail(err);
  }
  call.answerText(marshalForgetPwdMapForApp(*object));
}

// Builds the body from what the task holds, sends it, and on success saves the sign-in prefill and
// drops the task. A failure on the way leaves the task in place.
void resetConfirmTask(const MfaCall& call) {
  auto req = parseAuthResetPasswordConfirmTaskReq(call.params());
  if (!req) return call.fail(req.error());
  auto confirm = buildForgetPwdConfirmBody(req->taskId, req->password, req->pwdEncrypt);
  if (!confirm) {
    wipeSecret(req->password);
    return call.fail(confirm.error());
  }
  nlohmann::json& body = confirm->body;
  auto r = call.postPublic(kResetPasswordConfirmPath, body);
  // get_ref gives the string inside the body itself, not a copy, so the wipe reaches the value
  // that was sent. It runs before the result is checked and so covers both outcomes.
  if (auto it = body.find("password"); it != body.end() && it->is_string()) wipeSecret(it->get_ref<std::string&>());
  if (!r) {
    wipeSecret(req->password);
    return call.fail(r.error());
  }
  // The password changed for the account of the reset session, whatever address the task names
  // now: the prefill goes under the address that session was started for.
  const std::string& email = confirm->email;
  // A missing address or password skips the prefill only; the reset has already succeeded and is
  // still answered as ok.
  if (!text::IsBlank(email) && !text::IsBlank(req->password)) {
    session_persist::saveLatestLoginPrefill(core_platform_host::hostOfCore(call.core().get()).get(),
                                            text::Trimmed(email), text::Trimmed(req->password), 1);
  }
  wipeSecret(req->password);
  // The address used above comes from the confirm result and not from the task, so clearing the
  // task comes last.
  clearForgetPwdTask(req->taskId);
  call.answerText(std::string(R"({"ok":true})"));
}

}  // namespace

void AuthVerifyPwd(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb) {
  goMfaCall(c, "AuthVerifyPwd", false, params, tId, std::move(cb), verifyPwdTask);
}

void AuthResetPasswordStart(core::Core& c, const std::string& params, const std::string& tId,
                            api_intf::RltCallbackPtr cb) {
  goResetCall(c, "AuthResetPasswordStart", params, tId, std::move(cb), resetStartTask);
}

void AuthResetPasswordConfirm(core::Core& c, const std::string& params, const std::string& tId,
                              api_intf::RltCallbackPtr cb) {
  goResetCall(c, "AuthResetPasswordConfirm", params, tId, std::move(cb), resetConfirmTask);
}

}  // namespace pc::api_impl::signin
