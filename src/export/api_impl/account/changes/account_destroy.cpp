// The account deletion: the platform's check whether the account can go, a task, an identity
// proof, and the confirmation, after which the node's sign-in prefill forgets the account's
// address. The account stays signed in locally until a sign-out or until the platform ends it.
#include "export/api_impl/account/changes/account_change_flows.h"
#include "export/api_impl/account/changes/identity_steps.h"
#include "export/api_impl/core/platform_host/instance_host.h"
#include "export/api_impl/core/session_persist/login_prefill.h"

namespace pc::api_impl::account_changes {
namespace {

// The check and the final deletion are posted directly below, while the three identity paths go
// into destroyFlow. The password proof is installed as well but has no path of its own here.
constexpr std::string_view kDestroyCheckPath = "/platform/node/account/accountDestroyCheck";
constexpr std::string_view kDestroyIdentitySendOtpPath = "/platform/node/account/accountDestroy/identitySendOtp";
constexpr std::string_view kDestroyIdentityVerifyOtpPath = "/platform/node/account/accountDestroy/identityVerifyOtp";
constexpr std::string_view kDestroyIdentityVerifyTotpPath = "/platform/node/account/accountDestroy/identityVerifyTotp";
constexpr std::string_view kDestroyPath = "/platform/node/account/accountDestroy";

// Bundles what the shared identity steps need to work on a deletion: the task slot, the masked
// address, the paths, the answer filter and the task check. It is a function-local static, built
// once on first use, so each step gets the same object by reference.
const ChangeFlow<DestroyTaskContext>& destroyFlow() {
  static const ChangeFlow<DestroyTaskContext> flow{destroyTaskSlot(),
                                                   &DestroyTaskContext::CurrentEmailMasked,
                                                   kDestroyIdentitySendOtpPath,
                                                   kDestroyIdentityVerifyOtpPath,
                                                   kDestroyIdentityVerifyTotpPath,
                                                   &marshalDestroyMapForApp,
                                                   false,
                                                   &assertDestroyTask};
  return flow;
}

// The platform's whole answer; data that is empty or no object is an unknown error.
void checkDestroy(core::Core& c, const std::string& /*params*/, const std::string& tId, api_intf::RltCallbackPtr cb) {
  // tId and cb are captured by value, so the work does not depend on the caller's arguments still
  // existing when it runs. The host's parameters are ignored and the request body is an empty
  // object.
  goChangeCall(c, "AccountCheckDestroy", tId, cb, [tId, cb](const core::CorePtr& core) {
    const ChangeCall call(core, tId, tId, cb);
    auto r = call.post(kDestroyCheckPath, nlohmann::json::object());
    if (!r) return call.fail(r.error());
    if (text::IsBlank(*r)) return call.fail(errcode::New(errcode::kCoreUnknown));
    auto object = changeAnswerObject(*r);
    if (!object) return call.fail(object.error());
    // A null result is answered as "{}", so the host still gets an object. The replace handler
    // substitutes invalid UTF-8, where dump would otherwise throw.
    call.answer(object->is_null() ? std::string("{}")
                                  : object->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  });
}

// Once the platform has accepted the confirmation the account is gone there, so an answer that
// does not decode is still a deletion: it is reported as done and only logged.
void confirmDestroy(const ChangeCall& call, ChangeTaskReq& p) {
  // Taken once, so the request body and the clearing of the slot at the end use the same owner,
  // whatever happens during the request.
  const TaskOwner owner = call.owner();
  auto body = buildDestroyConfirmBody(p.taskId, owner);
  // Up to the check of the post result a failure returns early: the prefill and the task slot are
  // then left as they were.
  if (!body) return call.fail(body.error());
  auto r = call.post(kDestroyPath, *body);
  if (!r) return call.fail(r.error());
  nlohmann::json answer = nlohmann::json::object();
  // object stays in scope for the else branch too. A null answer takes neither branch and leaves
  // the empty object prepared above.
  if (auto object = changeAnswerObject(*r); !object) {
    if (const core::CoreInstance* inst = core::InstOf(call.core().get())) {
      inst->LogW("", "account", "account deletion accepted, its answer does not decode: %v", object.error());
    }
  } else if (object->is_object()) {
    answer = std::move(*object);
  }
  // Set after the platform's keys are taken over, so it is true whatever they contained under
  // "ok". answer is an object on every path here, which the text index requires.
  answer["ok"] = true;
  if (const core::CoreInstance* inst = core::InstOf(call.core().get())) {
    // The address comes from the account cache. Without an instance or a cache the prefill is left
    // alone, and the deletion is still reported as done.
    if (auto cache = inst->getAccountCache()) {
      session_persist::clearLatestLoginPrefillByEmail(core_platform_host::hostOfCore(call.core().get()).get(),
                                                      text::Trimmed(cache->Info.email));
    }
  }
  destroyTaskSlot().clearIfHolds(p.taskId, owner);
  call.answer(marshalDestroyMapForApp(answer));
}

}  // namespace

// Used both by destroyFlow and by the confirmation, so a key added here is withheld from the host
// in either case.
std::string marshalDestroyMapForApp(const nlohmann::json& object) {
  return marshalWithout(object, {"sessionId", "accessToken", "refreshToken", "identitySessionId"});
}

void installDestroyCalls(core::AccountChangeCalls& calls) {
  calls.AccountCheckDestroy = &checkDestroy;
  // The unary plus turns the captureless lambda into a plain function pointer. That is why the
  // flow is fetched by calling destroyFlow() inside the lambda and not captured.
  calls.AccountDestroyStart = taskCall<ChangeTaskReq>(
      "AccountDestroyStart", true, +[](const ChangeCall& call, ChangeTaskReq& p) { startChangeTask(destroyFlow(), call, p); });
  calls.AccountDestroyIdentitySendOtp = taskCall<ChangeTaskReq>(
      "AccountDestroyIdentitySendOtp", true,
      +[](const ChangeCall& call, ChangeTaskReq& p) { identitySendOtp(destroyFlow(), call, p); });
  // The request type differs between the steps: starting and sending need only the task, while
  // each proof has a type for what it verifies. The template argument must match the handler's
  // second parameter.
  calls.AccountDestroyIdentityVerifyOtp = taskCall<CodeVerifyReq>(
      "AccountDestroyIdentityVerifyOtp", false,
      +[](const ChangeCall& call, CodeVerifyReq& p) { identityVerifyOtp(destroyFlow(), call, p); });
  calls.AccountDestroyIdentityVerifyPassword = taskCall<IdentityVerifyPasswordReq>(
      "AccountDestroyIdentityVerifyPassword", false,
      +[](const ChangeCall& call, IdentityVerifyPasswordReq& p) { identityVerifyPassword(destroyFlow(), call, p); });
  calls.AccountDestroyIdentityVerifyTotp = taskCall<IdentityVerifyTotpReq>(
      "AccountDestroyIdentityVerifyTotp", false,
      +[](const ChangeCall& call, IdentityVerifyTotpReq& p) { identityVerifyTotp(destroyFlow(), call, p); });
  // confirmDestroy already has the handler's signature and needs no flow, so its address is passed
  // without a lambda.
  calls.AccountDestroyConfirm = taskCall<ChangeTaskReq>("AccountDestroyConfirm", false, &confirmDestroy);
  calls.AccountDestroy = notImplementedCall("AccountDestroy");
}

}  // namespace pc::api_impl::account_changes
