// The e-mail change: a task, an identity proof, a proof of the new address, and the replacement,
// after which the cached account, its saved sign-in and the node's sign-in prefill carry the new
// address. No host event is raised for it.
#include <mutex>

#include "export/api_impl/account/changes/account_change_flows.h"
#include "export/api_impl/account/changes/identity_steps.h"
#include "export/api_impl/core/platform_host/instance_host.h"
#include "export/api_impl/core/platform_session/platform_session.h"
#include "export/api_impl/core/session_persist/login_prefill.h"
#include "export/api_impl/core/session_persist/session_persist.h"

namespace pc::api_impl::account_changes {
namespace {

constexpr std::string_view kEmailIdentitySendOtpPath = "/platform/node/auth/identity/primaryEmailReplaceIdentitySendOtp";
constexpr std::string_view kEmailIdentityVerifyOtpPath =
    "/platform/node/auth/identity/primaryEmailReplaceIdentityVerifyOtp";
constexpr std::string_view kEmailIdentityVerifyTotpPath =
    "/platform/node/auth/identity/primaryEmailReplaceIdentityVerifyTotp";
constexpr std::string_view kNewEmailSendOtpPath = "/platform/node/auth/identity/primaryEmailReplaceSendOtp";
constexpr std::string_view kNewEmailVerifyOtpPath = "/platform/node/auth/identity/primaryEmailReplaceVerifyOtp";
constexpr std::string_view kEmailReplacePath = "/platform/node/auth/identity/primaryEmailReplace";

const ChangeFlow<ChangeEmailTaskContext>& emailFlow() {
  static const ChangeFlow<ChangeEmailTaskContext> flow{changeEmailTaskSlot(),
                                                       &ChangeEmailTaskContext::CurrentPrimaryEmail,
                                                       kEmailIdentitySendOtpPath,
                                                       kEmailIdentityVerifyOtpPath,
                                                       kEmailIdentityVerifyTotpPath,
                                                       &marshalChangeEmailMapForApp,
                                                       true,
                                                       nullptr};
  return flow;
}

// The address is recorded before the request, so it stays recorded when the sending fails.
void sendNewEmailOtp(const ChangeCall& call, ChangeEmailSendOtpReq& p) {
  const std::string email = text::Trimmed(p.email);
  if (email.empty()) return call.fail(errcode::NewArgs());
  if (auto err = saveChangeEmailNewEmail(p.taskId, call.owner(), email)) return call.fail(err);
  auto r = call.post(kNewEmailSendOtpPath, {{"email", email}});
  if (!r) return call.fail(r.error());
  auto object = changeAnswerObject(*r);
  if (!object) return call.fail(object.error());
  call.answer(marshalChangeEmailMapForApp(*object));
}

// The proof is filed with the address this request sent: a later change of the address needs a
// proof of its own.
void verifyNewEmailOtp(const ChangeCall& call, CodeVerifyReq& p) {
  const TaskOwner owner = call.owner();
  auto email = readChangeEmailNewEmail(p.taskId, owner);
  if (!email) return call.fail(email.error());
  auto r = call.post(kNewEmailVerifyOtpPath, {{"email", *email}, {"code", text::Trimmed(p.code)}});
  if (!r) return call.fail(r.error());
  auto object = changeAnswerObject(*r);
  if (!object) return call.fail(object.error());
  if (auto err = saveChangeEmailNewProof(p.taskId, owner, extractSessionIdFromMap(*object), *email)) {
    return call.fail(err);
  }
  call.answer(marshalChangeEmailMapForApp(nlohmann::json{{"ok", true}}));
}

// The cache and the saved sign-in take the new address as an account record of their own: a fetch
// begun before the platform accepted the replacement is dropped when it lands later, and a record
// begun after it that was applied first already carries the new address.
// `oldEmail` is the cached address from before the request: a record applied meanwhile may carry the
// new one already.
void applyReplacedEmail(const ChangeCall& call, const std::string& oldEmail, const std::string& newEmail) {
  const core::CoreInstancePtr& inst = call.core()->Inst();
  if (!inst) return;
  const uint64_t seq = inst->beginAccountRecord();
  auto host = core_platform_host::hostOf(inst);
  std::optional<core::accountCache> cache = inst->getAccountCache();
  if (!cache) return;
  const std::string from = oldEmail.empty() ? text::Trimmed(cache->Info.email) : oldEmail;
  session_persist::migrateLatestLoginPrefillEmail(host.get(), from, newEmail);
  std::lock_guard apply(inst->accountApplyMu);
  if (seq <= inst->accountRecordApplied) {
    inst->LogI("", "account", "e-mail change: a newer account record was applied, cache left as it is seq=%v", seq);
    return;
  }
  cache = inst->getAccountCache();  // a sign-out while the request ran leaves no cache to write
  if (!cache) return;
  inst->accountRecordApplied = seq;
  cache->Info.email = newEmail;
  inst->setAccountCache(cache);
  std::string accountId = text::Trimmed(cache->Info.accountId);
  if (accountId.empty()) accountId = text::Trimmed(inst->loginUserID());
  session_persist::persistAccountInfoSnapshot(
      accountId, "",
      platform_session::SessionAccount{cache->Info.accountId, cache->Info.accountNo, cache->Info.email,
                                       cache->HasModifyNick, cache->Version});
}

void replaceEmail(const ChangeCall& call, ChangeTaskReq& p) {
  const TaskOwner owner = call.owner();
  auto body = buildChangeEmailReplaceBody(p.taskId, owner);
  if (!body) return call.fail(body.error());
  std::string oldEmail;
  if (const core::CoreInstance* inst = core::InstOf(call.core().get())) {
    if (auto cache = inst->getAccountCache()) oldEmail = text::Trimmed(cache->Info.email);
  }
  auto r = call.post(kEmailReplacePath, *body);
  if (!r) return call.fail(r.error());
  applyReplacedEmail(call, oldEmail, (*body)["email"].get<std::string>());
  changeEmailTaskSlot().clearIfHolds(p.taskId, owner);
  call.answer(marshalChangeEmailMapForApp(nlohmann::json{{"ok", true}}));
}

}  // namespace

std::string marshalChangeEmailMapForApp(const nlohmann::json& object) {
  return marshalWithout(object, {"sessionId", "identitySessionId", "newEmailSessionId"});
}

void installChangeEmailCalls(core::AccountChangeCalls& calls) {
  calls.AccountChangeEmailStart = taskCall<ChangeTaskReq>(
      "AccountChangeEmailStart", true, +[](const ChangeCall& call, ChangeTaskReq& p) { startChangeTask(emailFlow(), call, p); });
  calls.AccountChangeEmailIdentityVerifyPassword = taskCall<IdentityVerifyPasswordReq>(
      "AccountChangeEmailIdentityVerifyPassword", false,
      +[](const ChangeCall& call, IdentityVerifyPasswordReq& p) { identityVerifyPassword(emailFlow(), call, p); });
  calls.AccountChangeEmailIdentitySendOtp = taskCall<ChangeTaskReq>(
      "AccountChangeEmailIdentitySendOtp", true,
      +[](const ChangeCall& call, ChangeTaskReq& p) { identitySendOtp(emailFlow(), call, p); });
  calls.AccountChangeEmailIdentityVerifyOtp = taskCall<CodeVerifyReq>(
      "AccountChangeEmailIdentityVerifyOtp", false,
      +[](const ChangeCall& call, CodeVerifyReq& p) { identityVerifyOtp(emailFlow(), call, p); });
  calls.AccountChangeEmailIdentityVerifyTotp = taskCall<IdentityVerifyTotpReq>(
      "AccountChangeEmailIdentityVerifyTotp", false,
      +[](const ChangeCall& call, IdentityVerifyTotpReq& p) { identityVerifyTotp(emailFlow(), call, p); });
  calls.AccountChangeEmailSendOtp = taskCall<ChangeEmailSendOtpReq>("AccountChangeEmailSendOtp", false, &sendNewEmailOtp);
  calls.AccountChangeEmailVerifyOtp = taskCall<CodeVerifyReq>("AccountChangeEmailVerifyOtp", false, &verifyNewEmailOtp);
  calls.AccountChangeEmailReplace = taskCall<ChangeTaskReq>("AccountChangeEmailReplace", false, &replaceEmail);
}

}  // namespace pc::api_impl::account_changes
