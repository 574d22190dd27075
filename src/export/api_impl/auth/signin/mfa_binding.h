// Which account flow a second-factor call belongs to, decided anew on every call from the task
// stores: the sign-in task, the registration task or the forgotten-password task the host names
// (by "taskId", else by the call's operation identifier), or none. The bound task holds the
// call's MFA ticket and its trusted-device confirm id. The stores are asked one after another and
// no two task locks are ever held together.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "tools/errs/errs.h"
#include "tools/jsonx/jsonx.h"

namespace pc::api_impl::signin {

enum class MfaBindingKind : int { None = 0, Login = 1, Regist = 2, ForgetPwd = 3 };

struct MfaTaskBinding {
  MfaBindingKind kind = MfaBindingKind::None;
  std::string taskId;  // empty for None
};

// The only key the binding reads from a call's parameters.
struct MfaTaskParam {
  std::string taskId;
  PC_JSONX_FIELDS(MfaTaskParam, PC_JX(taskId))
};

// The trimmed "taskId" of the parameters (undecodable parameters have none), else the trimmed
// operation identifier; then the sign-in, registration and forgotten-password tasks in this order.
// An id that names no task binds to None.
MfaTaskBinding resolveMfaTaskBinding(std::string_view paramsJSON, std::string_view operationId);

// The bound task's trimmed ticket (a forgotten-password task's reset session). 50110 for an empty
// task id; 50140 when the task is no longer bound, holds no ticket, or the kind is None.
std::expected<std::string, errs::Error> readMfaTicketFromBinding(const MfaTaskBinding& binding);
// The same for the trusted-device confirm id.
std::expected<std::string, errs::Error> readTrustedDeviceConfirmIdFromBinding(const MfaTaskBinding& binding);
// Stores the trimmed confirm id in the bound task; 50140 for a blank id, a task no longer bound or
// the kind None.
errs::Error saveTrustedDeviceConfirmIdToBinding(const MfaTaskBinding& binding, std::string_view confirmId);

struct MfaTicketResolution {
  MfaTaskBinding binding;  // also with an error
  std::expected<std::string, errs::Error> ticket;
};
// The bound task's ticket, else the trimmed explicit id, else 50140.
MfaTicketResolution resolveMfaTicket(std::string_view paramsJSON, std::string_view operationId,
                                     std::string_view explicitId);

// The trimmed text is "trusted_device", respectively "password", under Unicode case folding.
bool isTrustedDeviceFactor(std::string_view factor);
bool isPasswordFactor(std::string_view factor);
// "primary_email" or "backup_email" (trimmed, any letter case) lower-cased; anything else, empty
// included, is the primary address.
std::string resolveEmailMFAFactor(std::string_view factor);

}  // namespace pc::api_impl::signin
