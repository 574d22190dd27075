// The password change: a task, an identity proof, and the confirmation with the new password,
// after which the node's sign-in prefill of the cached address holds the new password. Tokens, the
// saved sign-in and the running engine stay as they are.
#include "export/api_impl/account/changes/account_change_flows.h"
#include "export/api_impl/account/changes/identity_steps.h"
#include "export/api_impl/core/platform_host/instance_host.h"
#include "export/api_impl/core/session_persist/login_prefill.h"

namespace pc::api_impl::account_changes {
namespace {

constexpr std::string_view kPasswordIdentitySendOtpPath = "/platform/node/account/change_password/identitySendOtp";
constexpr std::string_view kPasswordIdentityVerifyOtpPath = "/platform/node/account/change_password/identityVerifyOtp";
constexpr std::string_view kPasswordIdentityVerifyTotpPath =
    "/platform/node/account/change_password/identityVerifyTotp";
// Posted by confirmPassword itself; the three paths above reach the shared identity steps through
// passwordFlow.
constexpr std::string_view kChangePasswordPath = "/platform/node/account/change_password";

const ChangeFlow<ChangePasswordTaskContext>& passwordFlow() {
  // Built once, on first use. The fields are filled by position and the three paths share one
  // type, so swapping two of them would still compile. The member pointer is needed because each
  // context names its masked address field itself.
  static const ChangeFlow<ChangePasswordTaskContext> flow{changePasswordTaskSlot(),
                                                          &ChangePasswordTaskContext::CurrentEmailMasked,
                                                          kPasswordIdentitySendOtpPath,
                                                          kPasswordIdentityVerifyOtpPath,
                                                          kPasswordIdentityVerifyTotpPath,
                                                          &marshalChangePasswordMapForApp,
                                                          true,
                                                          nullptr};
  return flow;
}

// Builds the body from the task's identity proof, posts it, then updates the prefill and clears
// the task. Every failure returns before the clearing, so this call leaves the task in its slot
// when the platform refuses the password.
void confirmPassword(const ChangeCall& call, ChangePasswordConfirmReq& p) {
  // A newPassword of blanks is chosen and then empty: the host's other key is not a fallback for it.
  std::string password = text::Trimmed(p.newPassword.empty() ? p.password : p.newPassword);
  // The wipes must follow the copy above, which reads from one of these two fields.
  signin::wipeSecret(p.newPassword);
  signin::wipeSecret(p.password);
  // Read once, so the body and the later clearing use the same owner even if the sign-in changes
  // during the request.
  const TaskOwner owner = call.owner();
  auto body = buildChangePasswordConfirmBody(p.taskId, owner, password);
  if (!body) {
    signin::wipeSecret(password);
    return call.fail(body.error());
  }
  auto r = call.post(kChangePasswordPath, *body);
  // Done before the result is checked, so success and failure are both covered. get_ref reaches
  // the string inside the JSON; get would return a copy and leave the body's text as it was.
  signin::wipeSecret((*body)["newPassword"].get_ref<std::string&>());
  if (!r) {
    signin::wipeSecret(password);
    return call.fail(r.error());
  }
  if (const core::CoreInstance* inst = core::InstOf(call.core().get())) {
    // With no cached account or a blank address there is nothing to file the prefill under; it is
    // skipped and the call still answers ok, since the platform has already accepted the change.
    if (auto cache = inst->getAccountCache(); cache && !text::IsBlank(cache->Info.email)) {
      session_persist::saveLatestLoginPrefill(core_platform_host::hostOfCore(call.core().get()).get(),
                                              text::Trimmed(cache->Info.email), password, 1);
    }
  }
  // The local copy lives until here because the prefill needs the plain text.
  signin::wipeSecret(password);
  changePasswordTaskSlot().clearIfHolds(p.taskId, owner);
  // The platform's reply text is not passed on; the host gets {"ok":true}.
  call.answer(marshalChangePasswordMapForApp(nlohmann::json{{"ok", true}}));
}

}  // namespace

// Keeps tokens and session ids from the host: {"ok":true,"accessToken":"x"} becomes {"ok":true}.
// Only top-level keys are dropped.
std::string marshalChangePasswordMapForApp(const nlohmann::json& object) {
  return marshalWithout(object, {"sessionId", "accessToken", "refreshToken", "identitySessionId"});
}

// The flag after each name makes taskCall refuse a blank task id with 50110 before the handler
// runs; where it is false, the id is left to the handler and the slot. Handlers must stay
// captureless, because taskCall takes a plain function pointer.
void installChangePasswordCalls(core::AccountChangeCalls& calls) {
  calls.AccountChangePasswordStart = taskCall<ChangeTaskReq>(
      "AccountChangePasswordStart", true,
      +[](const ChangeCall& call, ChangeTaskReq& p) { startChangeTask(passwordFlow(), call, p); });
  calls.AccountChangePasswordIdentityVerifyPassword = taskCall<IdentityVerifyPasswordReq>(
      "AccountChangePasswordIdentityVerifyPassword", false,
      +[](const ChangeCall& call, IdentityVerifyPasswordReq& p) { identityVerifyPassword(passwordFlow(), call, p); });
  calls.AccountChangePasswordIdentitySendOtp = taskCall<ChangeTaskReq>(
      "AccountChangePasswordIdentitySendOtp", true,
      +[](const ChangeCall& call, ChangeTaskReq& p) { identitySendOtp(passwordFlow(), call, p); });
  calls.AccountChangePasswordIdentityVerifyOtp = taskCall<CodeVerifyReq>(
      "AccountChangePasswordIdentityVerifyOtp", false,
      +[](const ChangeCall& call, CodeVerifyReq& p) { identityVerifyOtp(passwordFlow(), call, p); });
  calls.AccountChangePasswordIdentityVerifyTotp = taskCall<IdentityVerifyTotpReq>(
      "AccountChangePasswordIdentityVerifyTotp", false,
      +[](const ChangeCall& call, IdentityVerifyTotpReq& p) { identityVerifyTotp(passwordFlow(), call, p); });
  calls.AccountChangePasswordConfirm =
      taskCall<ChangePasswordConfirmReq>("AccountChangePasswordConfirm", false, &confirmPassword);
  calls.AccountChangePassword = notImplementedCall("AccountChangePassword");
}

}  // namespace pc::api_impl::account_changes
