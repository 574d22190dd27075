/*
 * Holds what a change has proved so far between separate host calls, and turns it into the final
 * request body. Each operation goes through the slot's `with`, which gets the task id and owner
 * and runs the callback on the context. The save functions fill the context, and the build
 * functions refuse with kTaskGone while a needed proof is missing. For an e-mail change the order
 * is new address, its proof, then the replace body; the identity proof can be filed at any point
 * before that body is built.
 */
#include "export/api_impl/account/changes/change_tasks.h"

#include "export/api_impl/core/platform_session/platform_session.h"

namespace pc::api_impl::account_changes {

// A function static, so the slot is created on first use and every caller in the process shares
// it.
TaskSlot<ChangeEmailTaskContext>& changeEmailTaskSlot() {
  static TaskSlot<ChangeEmailTaskContext> slot;
  return slot;
}

TaskSlot<ChangePasswordTaskContext>& changePasswordTaskSlot() {
  static TaskSlot<ChangePasswordTaskContext> slot;
  return slot;
}

TaskSlot<DestroyTaskContext>& destroyTaskSlot() {
  static TaskSlot<DestroyTaskContext> slot;
  return slot;
}

errs::Error saveChangeEmailNewEmail(std::string_view taskId, const TaskOwner& owner, std::string_view address) {
  const std::string email = text::Trimmed(address);
  if (email.empty()) return errcode::NewArgs();
  return changeEmailTaskSlot().with(taskId, owner, [&](ChangeEmailTaskContext& c) -> errs::Error {
    // Only the address changes here. After a proof for address A, saving B makes the replace body
    // fail; saving A again lets the earlier proof count.
    c.NewEmail = email;
    return nullptr;
  });
}

std::expected<std::string, errs::Error> readChangeEmailNewEmail(std::string_view taskId, const TaskOwner& owner) {
  std::string email;
  auto err = changeEmailTaskSlot().with(taskId, owner, [&](ChangeEmailTaskContext& c) -> errs::Error {
    // Copied out so the caller can send this text and later file the proof under it, even if the
    // context changes in between.
    email = c.NewEmail;
    return nullptr;
  });
  if (err) return std::unexpected(err);
  if (email.empty()) return std::unexpected(errcode::New(errcode::kTaskGone));
  return email;
}

errs::Error saveChangeEmailNewProof(std::string_view taskId, const TaskOwner& owner, std::string_view proof,
                                    std::string_view provenAddress) {
  const std::string id = text::Trimmed(proof);
  // Refused before the slot is touched, so an earlier proof stays as it was.
  if (id.empty()) return errcode::New(errcode::kTaskGone);
  return changeEmailTaskSlot().with(taskId, owner, [&](ChangeEmailTaskContext& c) -> errs::Error {
    // Proof and address are written in the same callback, so they always describe the same
    // verification.
    c.NewEmailSessionId = id;
    c.NewEmailProofAddress = text::Trimmed(provenAddress);
    return nullptr;
  });
}

std::expected<nlohmann::json, errs::Error> buildChangeEmailReplaceBody(std::string_view taskId,
                                                                       const TaskOwner& owner) {
  nlohmann::json body;
  auto err = changeEmailTaskSlot().with(taskId, owner, [&](ChangeEmailTaskContext& c) -> errs::Error {
    // NewEmail needs its own emptiness check, because two empty addresses would compare as equal.
    if (c.IdentitySessionId.empty() || c.NewEmailSessionId.empty() || c.NewEmail.empty() ||
        !text::EqualFold(c.NewEmailProofAddress, c.NewEmail)) {
      return errcode::New(errcode::kTaskGone);
    }
    body = {{"email", c.NewEmail}, {"identitySessionId", c.IdentitySessionId}, {"newEmailSessionId", c.NewEmailSessionId}};
    return nullptr;
  });
  if (err) return std::unexpected(err);
  return body;
}

std::expected<nlohmann::json, errs::Error> buildChangePasswordConfirmBody(std::string_view taskId,
                                                                          const TaskOwner& owner,
                                                                          std::string_view newPassword) {
  nlohmann::json body;
  auto err = changePasswordTaskSlot().with(taskId, owner, [&](ChangePasswordTaskContext& c) -> errs::Error {
    // Checked before the password: with no proof and a blank password the answer is kTaskGone, not
    // 50110.
    if (c.IdentitySessionId.empty()) return errcode::New(errcode::kTaskGone);
    // Trimmed here too, so the blank check does not depend on the caller having done it.
    const std::string password = text::Trimmed(newPassword);
    if (password.empty()) return errcode::NewArgs();
    body = {{"identitySessionId", c.IdentitySessionId},
            {"newPassword", password},
            {"currentDeviceId", platform_session::currentDeviceSnapshot().machId}};
    return nullptr;
  });
  if (err) return std::unexpected(err);
  return body;
}

errs::Error assertDestroyTask(std::string_view taskId, const TaskOwner& owner) {
  // The callback does nothing; the result is just the slot's own check of id and owner.
  return destroyTaskSlot().with(taskId, owner, [](DestroyTaskContext&) -> errs::Error { return nullptr; });
}

std::expected<nlohmann::json, errs::Error> buildDestroyConfirmBody(std::string_view taskId, const TaskOwner& owner) {
  nlohmann::json body;
  auto err = destroyTaskSlot().with(taskId, owner, [&](DestroyTaskContext& c) -> errs::Error {
    if (c.IdentitySessionId.empty()) return errcode::New(errcode::kTaskGone);
    // The confirmation text is fixed here and does not come from the host's parameters.
    body = {{"identitySessionId", c.IdentitySessionId}, {"confirmText", "DESTROY"}};
    return nullptr;
  });
  if (err) return std::unexpected(err);
  return body;
}

}  // namespace pc::api_impl::account_changes
