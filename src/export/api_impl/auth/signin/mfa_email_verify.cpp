// AuthMfaEmailVerify: a forgotten-password task files the code as its proof; a signed-in
// account's check verifies it in its management session; a sign-in or registration ticket has the
// platform verify it and keeps the code as a pending proof for the confirmation.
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

void forgetPwdEmailVerify(const MfaCall& call, const MfaTaskBinding& binding, const std::string& factor,
                          const MfaEmailVerifyParam& p) {
  const std::string code = text::Trimmed(p.emailCode);
  if (code.empty()) return call.fail(errcode::NewArgs());
  // The session's value is not used; the read is there for its error, which ends the call before a
  // proof is stored.
  if (auto session = readForgetPwdResetSessionId(binding.taskId); !session) return call.fail(session.error());
  // No request is made in this form, so "PASS" means that the code is filed with the task, not
  // that the platform has accepted it.
  if (auto err = saveForgetPwdVerifyProof(binding.taskId, factor, code)) return call.fail(err);
  call.answerTyped(passAction());
}

// The management session form; its verified session, or the failure.
std::expected<std::string, errs::Error> manageEmailVerify(const MfaCall& call, const MfaEmailVerifyParam& p) {
  // The trimmed code is sent under both "emailCode" and "code". A blank one is not stopped here,
  // unlike in the forgotten-password form.
  const std::string code = text::Trimmed(p.emailCode);
  auto r = call.postAuthenticated(kMfaManageEmailVerifyPath, {{"sessionId", text::Trimmed(p.sessionId)},
                                                              {"email", text::Trimmed(p.email)},
                                                              {"emailCode", code},
                                                              {"code", code}});
  if (!r) return std::unexpected(r.error());
  const auto o = mfaAnswerObject(*r);
  auto it = o.is_object() ? o.find("sessionId") : o.end();
  // An answer without a text "sessionId" still counts as verified. The result is then "", and the
  // host receives an empty "actionData" object.
  return it != o.end() && it->is_string() ? text::Trimmed(it->get_ref<const std::string&>()) : std::string();
}

void mfaEmailVerifyTask(const MfaCall& call) {
  auto p = export_api_impl_params::parseJSONParam<MfaEmailVerifyParam>(call.params());
  if (!p) return call.fail(p.error());
  const std::string factor = resolveEmailMFAFactor(p->mfaType);
  const MfaTaskBinding binding = resolveMfaTaskBinding(call.params(), call.tId());
  // Taken before the session check, so a "sessionId" in the parameters has no effect on a
  // forgotten-password task.
  if (binding.kind == MfaBindingKind::ForgetPwd) return forgetPwdEmailVerify(call, binding, factor, *p);

  if (!text::IsBlank(p->sessionId)) {
    // For a bound sign-in or registration task a failure here is dropped, and the same code is
    // then tried against the ticket path below.
    auto verified = manageEmailVerify(call, *p);
    if (verified) {
      AuthActionData data;
      data.SessionId = std::move(*verified);
      return call.answerTyped(passAction(data));
    }
    // A sign-in or registration on a device without a session goes on with its ticket.
    if (binding.kind == MfaBindingKind::None) return call.fail(verified.error());
  }

  // "sessionId" doubles as the explicit ticket. A registration task without a ticket and
  // "sessionId" "s1" therefore posts "s1" as mfaTicket. An unbound call with a "sessionId" has
  // already returned above, so an unbound call that gets here has a blank one and normally ends as
  // task gone.
  auto resolved = resolveMfaTicket(call.params(), call.tId(), p->sessionId);
  if (!resolved.ticket) return call.fail(resolved.ticket.error());
  std::string code = text::Trimmed(p->emailCode);
  auto r = call.postPublic(kMfaEmailVerifyPath, {{"mfaTicket", *resolved.ticket}, {"factor", factor}, {"code", code}});
  if (!r) return call.fail(r.error());
  // Stored after the platform has accepted the code, so a refused code leaves no pending proof.
  // What comes back is the identifier under which the proof is held.
  auto pending = storeMFAPendingProof(*resolved.ticket, factor, code, "");
  // Wiped before the result is tested, so the failure path clears this copy too;
  // storeMFAPendingProof must have finished with it by now.
  wipeSecret(code);
  if (!pending) return call.fail(pending.error());
  const MfaTaskBinding& bound = resolved.binding;
  // A sign-in task keeps the pending identifier itself, and the host gets a bare "PASS" without
  // "actionData". The ticket from resolveMfaTicket may be the explicit id even here, since the
  // kind says which task is bound, not where the ticket came from.
  if (bound.kind == MfaBindingKind::Login && !bound.taskId.empty()) {
    (void)saveLoginMfaPendingSessionId(bound.taskId, *pending);
    return call.answerTyped(passAction());
  }
  // Outside a sign-in task nothing here records the identifier, so it goes to the host as
  // "sessionId"; dropping it from the answer would leave the host unable to name the proof.
  AuthActionData data;
  data.SessionId = std::move(*pending);
  call.answerTyped(passAction(data));
}

}  // namespace

void AuthMfaEmailVerify(core::Core& c, const std::string& params, const std::string& tId,
                        api_intf::RltCallbackPtr cb) {
  goMfaCall(c, "AuthMfaEmailVerify", true, params, tId, std::move(cb), mfaEmailVerifyTask);
}

}  // namespace pc::api_impl::signin
