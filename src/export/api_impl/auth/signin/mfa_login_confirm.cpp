// AuthMfaLoginConfirm: the proof gathered for a sign-in (a trusted device's approval, the
// password, or a pending proof of an e-mail or authenticator code) sent with the task's ticket;
// the platform's answer converted and committed like a password sign-in.
#include "compat/errcode/errcode.h"
#include "export/api_impl/auth/signin/login_commit.h"
#include "export/api_impl/auth/signin/login_task.h"
#include "export/api_impl/auth/signin/mfa_binding.h"
#include "export/api_impl/auth/signin/mfa_call.h"
#include "export/api_impl/auth/signin/mfa_calls.h"
#include "export/api_impl/auth/signin/mfa_params.h"
#include "export/api_impl/auth/signin/mfa_pending_proofs.h"
#include "export/api_impl/auth/signin/regist_task.h"
#include "export/api_impl/auth/signin/signin_calls.h"
#include "export/api_impl/core/params/params.h"
#include "tools/text/text.h"

namespace pc::api_impl::signin {
namespace {

using text::Trimmed;

// Blankness decides the choice and the result is trimmed, so a = "  " with b = " totp " gives
// "totp". Two blank inputs are not an error here.
std::string mfaFirstNonEmpty(std::string_view a, std::string_view b) { return Trimmed(!text::IsBlank(a) ? a : b); }

// The confirmation body of the first form that applies; its failure is the call's answer.
std::expected<nlohmann::json, errs::Error> buildLoginConfirmBody(const MfaTaskBinding& binding,
                                                                 MfaLoginConfirmParam& p) {
  // The order of the forms matters: trusted device first, then password, then a pending proof. An
  // unbound call naming a trusted device skips the first form, because that approval travels on
  // the ticket held by a task, and ends up looking for a pending proof.
  const bool bound = binding.kind != MfaBindingKind::None;
  if (bound && isTrustedDeviceFactor(p.mfaType)) {
    auto ticket = readMfaTicketFromBinding(binding);
    if (!ticket) return std::unexpected(ticket.error());
    return nlohmann::json{{"mfaTicket", *ticket}, {"factor", "trusted_device"}};
  }
  if (isPasswordFactor(p.mfaType)) {
    std::string password = Trimmed(p.password);
    // Trimmed returned a separate copy, so the parameter can be wiped now, and the early returns
    // below leave no password behind in it.
    wipeSecret(p.password);
    if (password.empty()) return std::unexpected(errcode::NewArgs());
    std::string ticket;
    // A sign-in or registration task supplies its own ticket and the host's mfaSessionId is
    // ignored. Any other binding relies on mfaSessionId alone.
    if (binding.kind == MfaBindingKind::Login || binding.kind == MfaBindingKind::Regist) {
      auto bound = readMfaTicketFromBinding(binding);
      if (!bound) return std::unexpected(bound.error());
      ticket = std::move(*bound);
    } else {
      ticket = Trimmed(p.mfaSessionId);
    }
    // Without a ticket there is no sign-in to attach the password to, so the call ends here and
    // nothing is posted.
    if (ticket.empty()) return std::unexpected(errcode::New(errcode::kTaskGone));
    nlohmann::json body{{"mfaTicket", ticket}, {"factor", "password"}, {"password", password}};
    wipeSecret(password);
    return body;
  }
  // The proof leaves the table here, whatever the platform says next.
  auto proof = takeMFAPendingProof(p.sessionId);
  // An unknown, expired or already taken id all end the same way. Since taking removes the proof,
  // a confirmation that fails later needs a freshly verified proof.
  if (!proof) return std::unexpected(errcode::New(errcode::kTaskGone));
  // The ticket stored with the proof comes before the host's mfaSessionId, and the bound task's
  // ticket, when it can be read, replaces both. A failed read from the task is not an error in
  // this form.
  std::string ticket = mfaFirstNonEmpty(proof->MFATicket, p.mfaSessionId);
  if (bound) {
    if (auto fromTask = readMfaTicketFromBinding(binding)) ticket = std::move(*fromTask);
  }
  // The factor recorded with the proof wins over the host's mfaType, which only fills in when the
  // recorded one is blank.
  nlohmann::json body{{"mfaTicket", ticket}, {"factor", mfaFirstNonEmpty(proof->Factor, p.mfaType)}};
  if (!proof->Code.empty()) body["code"] = proof->Code;
  if (!proof->Password.empty()) body["password"] = proof->Password;
  // The body holds its own copies by now, so wiping the proof leaves the request intact. The
  // caller wipes the body's copies after posting.
  wipeSecret(proof->Code);
  wipeSecret(proof->Password);
  return body;
}

// Another factor demanded: the bound task keeps the new ticket for the next round.
void keepConfirmMfaDemand(const MfaCall& call, const MfaTaskBinding& binding, const AuthActionResp& action) {
  auto mfa = extractMfaRequiredFromAction(&action);
  errs::Error err = mfa ? errs::Error() : mfa.error();
  // Each kind of task has its own store. A binding of another kind keeps nothing, so err stays
  // empty and the host must carry the ticket itself.
  if (mfa && binding.kind == MfaBindingKind::Login) err = saveLoginMfaRequired(binding.taskId, mfa->first, mfa->second);
  if (mfa && binding.kind == MfaBindingKind::Regist) err = saveRegistMfaRequired(binding.taskId, mfa->first, mfa->second);
  // A failed save is logged and not returned: the host still receives the demand for another
  // factor.
  if (err) core::LogW(call.core()->Inst().get(), call.tId(), "", "AuthMfaLoginConfirm keep mfa state failed err=%v", err);
}

// Runs the whole confirmation: decode, find the bound task, build the body, post, convert, commit,
// then answer. Each failing step answers its own error and stops, so the task is neither cleared
// nor updated before the platform's answer has been converted and committed.
void loginConfirmTask(const MfaCall& call) {
  auto p = export_api_impl_params::parseJSONParam<MfaLoginConfirmParam>(call.params());
  if (!p) return call.fail(p.error());
  const MfaTaskBinding binding = resolveMfaTaskBinding(call.params(), call.tId());
  if (binding.kind == MfaBindingKind::Login && text::IsBlank(p->sessionId)) {
    std::string pending;
    // A host that sent no sessionId can still use the id the login task remembers. If the read
    // fails, sessionId stays blank; the password and trusted device forms do not need it, and the
    // pending proof form then finds nothing.
    if (!readLoginMfaPendingSessionId(binding.taskId, &pending)) p->sessionId = std::move(pending);
  }
  auto body = buildLoginConfirmBody(binding, *p);
  // The password form has already wiped this field; this covers the other forms, where the host
  // may have sent a password that was not used. It stands before the error return so that path is
  // covered too.
  wipeSecret(p->password);
  if (!body) return call.fail(body.error());

  auto data = call.postAuthOptional(kMfaLoginConfirmPath, *body);
  // get_ref reaches the string inside the body itself, so the wipe hits the real buffer and not a
  // copy. It runs before the result is checked, so a failed post is covered as well.
  for (const char* secret : {"password", "code"}) {
    if (auto it = body->find(secret); it != body->end()) wipeSecret(it->get_ref<std::string&>());
  }
  if (!data) return call.fail(data.error());
  auto action = convertPlatformLoginDataToAction(*data);
  if (!action) return call.fail(action.error());
  // The commit comes before the answer, so the host is not told of a success that could not be
  // applied.
  if (auto err = applyLoginSuccessIfNeeded(call.core(), &*action, call.tId())) return call.fail(err);

  if (isAction(&*action, kActionLoginSuccess)) {
    if (binding.kind == MfaBindingKind::Login) {
      // The prefill is read from the login task, so it must be saved before the task is cleared on
      // the next line.
      saveLatestLoginPrefillFromLoginTask(call.core().get(), binding.taskId);
      clearLoginTask(binding.taskId);
    }
  } else if (isAction(&*action, kActionMfaRequired)) {
    keepConfirmMfaDemand(call, binding, *action);
  }
  // A completed sign-in and a demand for another factor are both answered as successful calls; the
  // host tells them apart by the action.
  call.answerText(marshalAuthActionSuccess(&*action));
}

}  // namespace

void AuthMfaLoginConfirm(core::Core& c, const std::string& params, const std::string& tId,
                         api_intf::RltCallbackPtr cb) {
  goMfaCall(c, "AuthMfaLoginConfirm", true, params, tId, std::move(cb), loginConfirmTask);
}

}  // namespace pc::api_impl::signin
