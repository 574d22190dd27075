/*
 * Finds the account task behind a second-factor call, reads its MFA ticket and reads or saves its
 * trusted-device confirm id. A binding is just a kind and an id, so it does not keep the task
 * alive: later reads and saves look the task up again and can fail although the binding succeeded.
 * Both readers share readBoundValue, and resolveMfaTicket joins binding and reading, with the
 * caller's explicit id as fallback. The factor helpers at the end normalise the host's factor
 * text.
 */
#include "export/api_impl/auth/signin/mfa_binding.h"

#include "compat/errcode/errcode.h"
#include "export/api_impl/auth/signin/forget_pwd_task.h"
#include "export/api_impl/auth/signin/login_task.h"
#include "export/api_impl/auth/signin/regist_task.h"
#include "export/api_impl/core/params/params.h"
#include "pkg/utils/fold.h"
#include "tools/text/text.h"

namespace pc::api_impl::signin {
namespace {

errs::Error bindingGone() { return errcode::New(errcode::kTaskGone); }

// One value of the bound task, read under that task's lock only; blank is task gone.
std::expected<std::string, errs::Error> readBoundValue(const MfaTaskBinding& b, std::string LoginTaskContext::*login,
                                                       std::string RegistTaskContext::*regist,
                                                       std::string ForgetPwdTaskContext::*forget) {
  // Tested before the kind, so a default binding (None with an empty id) gives the argument error;
  // the None case below is reached with a non-empty id.
  if (b.taskId.empty()) return std::unexpected(errcode::NewArgs());
  // The lambdas copy the trimmed text out to this local, so nothing refers to the task's context
  // once its lock is released. The three member pointers say which field stands for the wanted
  // value in each kind of task.
  std::string value;
  errs::Error err;
  switch (b.kind) {
    case MfaBindingKind::Login:
      err = withLoginTask(b.taskId, [&](LoginTaskContext& c) -> errs::Error {
        value = text::Trimmed(c.*login);
        return nullptr;
      });
      break;
    case MfaBindingKind::Regist:
      err = withRegistTask(b.taskId, [&](const RegistTaskContext& c) -> errs::Error {
        value = text::Trimmed(c.*regist);
        return nullptr;
      });
      break;
    case MfaBindingKind::ForgetPwd:
      err = withForgetPwdTask(b.taskId, [&](const ForgetPwdTaskContext& c) -> errs::Error {
        value = text::Trimmed(c.*forget);
        return nullptr;
      });
      break;
    case MfaBindingKind::None:
      return std::unexpected(bindingGone());
  }
  if (err) return std::unexpected(err);
  if (value.empty()) return std::unexpected(bindingGone());
  return value;
}

bool equalsFactor(std::string_view factor, std::string_view name) {
  return utils::EqualFoldUnicode(text::TrimSpace(factor), name);
}

}  // namespace

MfaTaskBinding resolveMfaTaskBinding(std::string_view paramsJSON, std::string_view operationId) {
  const auto param = export_api_impl_params::syncParseParam<MfaTaskParam>(paramsJSON);
  std::string id = text::Trimmed(param.taskId);
  if (id.empty()) id = text::Trimmed(operationId);
  if (id.empty()) return {};
  // The first store that knows the id wins, so this order matters if an id were active in more
  // than one. The result is a snapshot: the task may end before the binding is used.
  if (!activeLoginTaskId(id).empty()) return {MfaBindingKind::Login, id};
  if (!activeRegistTaskId(id).empty()) return {MfaBindingKind::Regist, id};
  if (!activeForgetPwdTaskId(id).empty()) return {MfaBindingKind::ForgetPwd, id};
  return {};
}

std::expected<std::string, errs::Error> readMfaTicketFromBinding(const MfaTaskBinding& b) {
  return readBoundValue(b, &LoginTaskContext::MfaTicket, &RegistTaskContext::MfaTicket,
                        &ForgetPwdTaskContext::ResetSessionId);
}

std::expected<std::string, errs::Error> readTrustedDeviceConfirmIdFromBinding(const MfaTaskBinding& b) {
  return readBoundValue(b, &LoginTaskContext::TrustedDeviceConfirmId, &RegistTaskContext::TrustedDeviceConfirmId,
                        &ForgetPwdTaskContext::TrustedDeviceConfirmId);
}

errs::Error saveTrustedDeviceConfirmIdToBinding(const MfaTaskBinding& b, std::string_view confirmId) {
  switch (b.kind) {
    case MfaBindingKind::Login:
      return saveLoginTrustedDeviceConfirmId(b.taskId, confirmId);
    case MfaBindingKind::Regist:
      return saveRegistTrustedDeviceConfirmId(b.taskId, confirmId);
    case MfaBindingKind::ForgetPwd:
      return saveForgetPwdTrustedDeviceConfirmId(b.taskId, confirmId);
    case MfaBindingKind::None:
      break;
  }
  return bindingGone();
}

MfaTicketResolution resolveMfaTicket(std::string_view paramsJSON, std::string_view operationId,
                                     std::string_view explicitId) {
  // The ticket starts as the task-gone error, so a path below that finds nothing simply returns
  // it, together with the binding.
  MfaTicketResolution out{resolveMfaTaskBinding(paramsJSON, operationId), std::unexpected(bindingGone())};
  if (out.binding.kind != MfaBindingKind::None) {
    // A failed read is dropped, not passed on, and the explicit id gets its turn. With a sign-in
    // task that holds no ticket and the explicit id " t1 ", the result is the ticket "t1" with the
    // kind still Login.
    if (auto ticket = readMfaTicketFromBinding(out.binding)) {
      out.ticket = std::move(*ticket);
      return out;
    }
  }
  if (std::string id = text::Trimmed(explicitId); !id.empty()) out.ticket = std::move(id);
  return out;
}

bool isTrustedDeviceFactor(std::string_view factor) { return equalsFactor(factor, "trusted_device"); }

bool isPasswordFactor(std::string_view factor) { return equalsFactor(factor, "password"); }

std::string resolveEmailMFAFactor(std::string_view factor) {
  // No text is rejected: "totp" also comes out as "primary_email", so a caller that must tell
  // other factors apart has to do it before this call.
  return text::EqualFold(text::TrimSpace(factor), "backup_email") ? std::string("backup_email")
                                                                   : std::string("primary_email");
}

}  // namespace pc::api_impl::signin
