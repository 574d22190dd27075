// The calls the three flows share in shape: the Start (binds the task and reads the factor
// overview for what the host shows), the identity checks by password, by a code mailed to the
// current address or by an authenticator code, and the code send to the current address.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "export/api_impl/account/changes/change_call.h"
#include "export/api_impl/account/changes/change_params.h"
#include "export/api_impl/account/changes/change_tasks.h"
#include "export/api_impl/auth/signin/login_task.h"
#include "export/api_impl/core/platform_json/readers.h"

namespace pc::api_impl::account_changes {

inline constexpr std::string_view kManageListPath = "/platform/node/auth/mfa/manageListGet";
inline constexpr std::string_view kVerifyPasswordPath = "/platform/node/auth/verify_password";

template <class Context>
struct ChangeFlow {
  TaskSlot<Context>& slot;
  std::string Context::*primaryMasked;
  std::string_view identitySendOtpPath;
  std::string_view identityVerifyOtpPath;
  std::string_view identityVerifyTotpPath;
  std::string (*marshal)(const nlohmann::json&);
  bool startAnswersHasTotp;
  // Checks the task before the code send's request; null: the code send does not use the slot.
  errs::Error (*assertTask)(std::string_view taskId, const TaskOwner& owner);
};

// The Start succeeds whatever its request gives: the task is bound first, and an overview that
// does not come or does not decode only leaves the answer without what it would have told.
template <class Context>
void startChangeTask(const ChangeFlow<Context>& flow, const ChangeCall& call, const ChangeTaskReq& p) {
  const TaskOwner owner = call.owner();
  flow.slot.bind(p.taskId, owner);
  nlohmann::json answer{{"ok", true}};
  if (flow.startAnswersHasTotp) answer["hasTotp"] = false;
  if (auto r = call.post(kManageListPath, nlohmann::json::object())) {
    auto object = platform_json::parseJSONObject(*r);
    if (object && object->is_object()) {
      if (auto it = object->find("primaryEmailMasked"); it != object->end() && it->is_string() &&
                                                        !text::IsBlank(it->get_ref<const std::string&>())) {
        (void)savePrimaryMasked(flow.slot, p.taskId, owner, it->get_ref<const std::string&>(), flow.primaryMasked);
        answer["currentEmailMasked"] = *it;
      }
      if (auto it = object->find("hasTOTP"); flow.startAnswersHasTotp && it != object->end() && it->is_boolean()) {
        answer["hasTotp"] = *it;
      }
    }
  }
  call.answer(flow.marshal(answer));
}

// Step 8: the proof the platform answered is filed with its label; an answer without one, or a task
// that no longer matches, is task gone (the platform has checked the proof by then).
template <class Context>
void identityStep(const ChangeFlow<Context>& flow, const ChangeCall& call, std::string_view taskId,
                  std::string_view label, std::string_view path, const nlohmann::json& body) {
  const TaskOwner owner = call.owner();
  auto r = call.post(path, body);
  if (!r) return call.fail(r.error());
  auto object = changeAnswerObject(*r);
  if (!object) return call.fail(object.error());
  const std::string proof = extractSessionIdFromMap(*object);
  if (proof.empty()) return call.fail(errcode::New(errcode::kTaskGone));
  if (auto err = saveIdentityProof(flow.slot, taskId, owner, label, proof)) return call.fail(err);
  call.answer(flow.marshal(nlohmann::json{{"ok", true}}));
}

template <class Context>
void identityVerifyPassword(const ChangeFlow<Context>& flow, const ChangeCall& call, IdentityVerifyPasswordReq& p) {
  nlohmann::json body{{"password", text::Trimmed(p.password)}, {"pwdEncrypt", p.pwdEncrypt}};
  signin::wipeSecret(p.password);
  identityStep(flow, call, p.taskId, kProofPassword, kVerifyPasswordPath, body);
  signin::wipeSecret(body["password"].get_ref<std::string&>());
}

template <class Context>
void identityVerifyOtp(const ChangeFlow<Context>& flow, const ChangeCall& call, const CodeVerifyReq& p) {
  identityStep(flow, call, p.taskId, kProofEmailOtp, flow.identityVerifyOtpPath, {{"code", text::Trimmed(p.code)}});
}

template <class Context>
void identityVerifyTotp(const ChangeFlow<Context>& flow, const ChangeCall& call, const IdentityVerifyTotpReq& p) {
  identityStep(flow, call, p.taskId, kProofTotp, flow.identityVerifyTotpPath,
               {{"totpCode", text::Trimmed(p.totpCode)}});
}

// The platform mails a code to the current address; its answer is passed on filtered.
template <class Context>
void identitySendOtp(const ChangeFlow<Context>& flow, const ChangeCall& call, const ChangeTaskReq& p) {
  if (flow.assertTask) {
    if (auto err = flow.assertTask(p.taskId, call.owner())) return call.fail(err);
  }
  auto r = call.post(flow.identitySendOtpPath, nlohmann::json::object());
  if (!r) return call.fail(r.error());
  auto object = changeAnswerObject(*r);
  if (!object) return call.fail(object.error());
  call.answer(flow.marshal(*object));
}

}  // namespace pc::api_impl::account_changes
