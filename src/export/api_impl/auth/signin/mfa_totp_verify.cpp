// AuthMfaTotpVerify: for a task, the authenticator code is kept as a pending proof and checked by
// the platform only when the confirmation presents it; a signed-in account's check sends it to the
// platform at once.
#include "compat/errcode/errcode.h"
#include "export/api_impl/auth/signin/forget_pwd_task.h"
#include "export/api_impl/auth/signin/login_task.h"
#include "export/api_impl/auth/signin/mfa_binding.h"
#include "export/api_impl/auth/signin/mfa_call.h"
#include "export/api_impl/auth/signin/mfa_calls.h"
#include "export/api_impl/auth/signin/mfa_params.h"
#include "export/api_impl/auth/signin/mfa_pending_proofs.h"
#include "export/api_impl/core/params/params.h"
#include "tools/text/text.h"

namespace pc::api_impl::signin {
namespace {

// Keeps the code as a pending proof and reports a pass without asking the platform about it. The
// ticket is resolved first, so a call without one fails before any proof is stored. Where the new
// pending id goes depends on the binding that was found along with the ticket.
void totpTaskForm(const MfaCall& call, const MfaTotpVerifyParam& p, std::string& code) {
  auto resolved = resolveMfaTicket(call.params(), call.tId(), p.bizSessionId);
  if (!resolved.ticket) return call.fail(resolved.ticket.error());
  auto pending = storeMFAPendingProof(*resolved.ticket, "totp", code, "");
  if (!pending) return call.fail(pending.error());
  const MfaTaskBinding& bound = resolved.binding;
  // For a task of either kind the id goes to the task and the host gets a bare pass, with no id in
  // it.
  if (!bound.taskId.empty() && bound.kind == MfaBindingKind::ForgetPwd) {
    (void)saveForgetPwdVerifyProof(bound.taskId, "totp", *pending);
    return call.answerTyped(passAction());
  }
  if (!bound.taskId.empty() && bound.kind == MfaBindingKind::Login) {
    (void)saveLoginMfaPendingSessionId(bound.taskId, *pending);
    return call.answerTyped(passAction());
  }
  // No sign-in or forgotten-password task can take the id here, so the host has to carry it: this
  // answer is where it learns the id.
  AuthActionData data;
  data.SessionId = std::move(*pending);
  call.answerTyped(passAction(data));
}

// The trimmed text of a member ("" for anything else).
std::string totpAnswerText(const nlohmann::json& o, const char* key) {
  auto it = o.is_object() ? o.find(key) : o.end();
  return it != o.end() && it->is_string() ? text::Trimmed(it->get_ref<const std::string&>()) : std::string();
}

// Only an active session may use this form. Without one the call fails here and nothing is sent.
void totpSessionForm(const MfaCall& call, const MfaTotpVerifyParam& p, const std::string& code) {
  const auto& inst = call.core()->Inst();
  if (!inst || !inst->isSessionActive(call.tId())) return call.fail(errcode::New(errcode::kNotLoggedIn));
  nlohmann::json body{{"totpCode", code}, {"code", code}};
  // Optional members are left out of the body when they carry nothing: a totpBizCode of 0 or a
  // blank bizSessionId is not sent.
  if (p.totpBizCode != 0) body["totpBizCode"] = p.totpBizCode;
  if (!text::IsBlank(p.bizSessionId)) body["bizSessionId"] = text::Trimmed(p.bizSessionId);
  auto r = call.postAuthenticated(kTotpVerifyPath, body);
  if (!r) return call.fail(r.error());
  // A plain pass is the default, and the platform's answer only refines it. An answer that is no
  // object, or one without these members, still ends as a pass.
  AuthTypedActionResp resp = passAction();
  const auto o = mfaAnswerObject(*r);
  if (o.is_object()) {
    if (std::string action = totpAnswerText(o, "action"); !action.empty()) resp.Action = std::move(action);
    std::string session = totpAnswerText(o.value("actionData", nlohmann::json()), "sessionId");
    // The nested id wins and the outer one is the fallback. With
    // {"actionData":{},"sessionId":"s1"} the first lookup gives "" and this one gives "s1"; when
    // actionData is missing the first lookup sees null and also gives "".
    if (session.empty()) session = totpAnswerText(o, "sessionId");
    if (!session.empty()) {
      resp.ActionData.emplace();
      resp.ActionData->SessionId = std::move(session);
    }
  }
  call.answerTyped(resp);
}

void mfaTotpVerifyTask(const MfaCall& call) {
  auto p = export_api_impl_params::parseJSONParam<MfaTotpVerifyParam>(call.params());
  if (!p) return call.fail(p.error());
  std::string code = text::Trimmed(p->totpCode);
  if (code.empty()) return call.fail(errcode::NewArgs());
  const MfaTaskBinding binding = resolveMfaTaskBinding(call.params(), call.tId());
  // A named task decides the form by itself, even when no binding of either kind is found, so such
  // a call never turns into a check of the signed-in account.
  if (!text::IsBlank(p->taskId) || binding.kind == MfaBindingKind::Login ||
      binding.kind == MfaBindingKind::ForgetPwd) {
    totpTaskForm(call, *p, code);
  } else {
    totpSessionForm(call, *p, code);
  }
  wipeSecret(code);
}

}  // namespace

void AuthMfaTotpVerify(core::Core& c, const std::string& params, const std::string& tId,
                       api_intf::RltCallbackPtr cb) {
  goMfaCall(c, "AuthMfaTotpVerify", false, params, tId, std::move(cb), mfaTotpVerifyTask);
}

}  // namespace pc::api_impl::signin
