// The three account-change tasks (e-mail change, password change, account deletion): their
// contexts, their process-wide slots and the slot operations each flow's calls use. Every text is
// stored trimmed and is empty until set. Ids and owners are checked as TaskSlot says.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "export/api_impl/account/changes/task_slot.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::account_changes {

// The labels of the identity proofs (recorded, never sent).
inline constexpr std::string_view kProofPassword = "password";
inline constexpr std::string_view kProofEmailOtp = "identity_email_otp";
inline constexpr std::string_view kProofTotp = "totp";

struct ChangeEmailTaskContext {
  std::string CurrentPrimaryEmail;  // the masked current address the Start learnt
  std::string IdentityMethod;
  std::string IdentitySessionId;    // the identity proof
  std::string NewEmail;             // the address the user asked for last
  std::string NewEmailSessionId;    // the proof of the address below
  std::string NewEmailProofAddress;  // the address the new-address proof was given for
};

struct ChangePasswordTaskContext {
  std::string CurrentEmailMasked;
  std::string IdentityMethod;
  std::string IdentitySessionId;
};

struct DestroyTaskContext {
  std::string CurrentEmailMasked;
  std::string IdentityMethod;
  std::string IdentitySessionId;
};

TaskSlot<ChangeEmailTaskContext>& changeEmailTaskSlot();
TaskSlot<ChangePasswordTaskContext>& changePasswordTaskSlot();
TaskSlot<DestroyTaskContext>& destroyTaskSlot();

// The masked current address, as the Start learnt it.
template <class Context>
errs::Error savePrimaryMasked(TaskSlot<Context>& slot, std::string_view taskId, const TaskOwner& owner,
                              std::string_view masked, std::string Context::*field) {
  return slot.with(taskId, owner, [&](Context& c) -> errs::Error {
    c.*field = text::Trimmed(masked);
    return nullptr;
  });
}

// The identity proof with its label; a blank proof is task gone as well.
template <class Context>
errs::Error saveIdentityProof(TaskSlot<Context>& slot, std::string_view taskId, const TaskOwner& owner,
                              std::string_view method, std::string_view proof) {
  const std::string id = text::Trimmed(proof);
  if (id.empty()) return errcode::New(errcode::kTaskGone);
  return slot.with(taskId, owner, [&](Context& c) -> errs::Error {
    c.IdentityMethod = text::Trimmed(method);
    c.IdentitySessionId = id;
    return nullptr;
  });
}

// E-mail change. The new address: 50110 when blank (checked first), task gone on a mismatch; an
// earlier new-address proof stays, tied to the address it was given for.
errs::Error saveChangeEmailNewEmail(std::string_view taskId, const TaskOwner& owner, std::string_view address);
// The address a verify request is to send; task gone also when none is recorded.
std::expected<std::string, errs::Error> readChangeEmailNewEmail(std::string_view taskId, const TaskOwner& owner);
// The new-address proof and the address the verify request sent.
errs::Error saveChangeEmailNewProof(std::string_view taskId, const TaskOwner& owner, std::string_view proof,
                                    std::string_view provenAddress);
// {email, identitySessionId, newEmailSessionId}; task gone when a proof or the address is missing, or
// when the new-address proof was given for another address (compared without regard to case).
std::expected<nlohmann::json, errs::Error> buildChangeEmailReplaceBody(std::string_view taskId, const TaskOwner& owner);

// Password change: {identitySessionId, newPassword, currentDeviceId}. Task gone for a mismatch or a
// missing proof, then 50110 for a blank new password; the device is the host's machId at this call.
std::expected<nlohmann::json, errs::Error> buildChangePasswordConfirmBody(std::string_view taskId,
                                                                          const TaskOwner& owner,
                                                                          std::string_view newPassword);

// Deletion: task gone unless the id matches.
errs::Error assertDestroyTask(std::string_view taskId, const TaskOwner& owner);
// {identitySessionId, confirmText: "DESTROY"}; task gone for a mismatch or a missing proof.
std::expected<nlohmann::json, errs::Error> buildDestroyConfirmBody(std::string_view taskId, const TaskOwner& owner);

}  // namespace pc::api_impl::account_changes
