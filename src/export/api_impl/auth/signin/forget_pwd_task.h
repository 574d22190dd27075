// The one process-wide forgotten-password task: what the calls of one password reset share (the
// address, the platform's reset session, the identity proofs, the marking for registration),
// under the task id the host chose. Held in memory only, behind a lock of its own that each
// operation takes for its own duration and never across a platform request or a host callback.
//
// The reset runs as: AuthResetPasswordSubmitEmail or AuthResetPasswordStart binds the task and
// records the address; the start and the e-mail code send store the reset session id; each
// identity proof is filed (saveForgetPwdVerifyProof); the confirmation builds its body here
// (buildForgetPwdConfirmBody) and, on success, clears the task. An address without an account
// moves to registration instead: the task is marked (markForgetPwdNeedRegist) and its proof read
// by the registration (peekForgetPwdNeedRegistImport), which clears this task once it succeeds.
//
// The task's address may change while its reset session and proofs stay, so each reset session
// keeps the address it was started for and each proof the address it was made for: a new password
// is saved only under the reset's own address, and a proof vouches only for its own address.
//
// Task ids: callers pass them trimmed and never empty; an id matches when it equals the bound id
// byte for byte, and nothing matches while no task is bound. "Task gone" is 50140
// "err_task_gone". A failing operation changes nothing. The task never expires; sign-out, core
// teardown and failed calls leave it as it is.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "export/api_impl/auth/signin/task_trace.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::signin {

// Every text is stored trimmed; texts are empty and flags false until set.
struct ForgetPwdTaskContext {
  std::string Email;               // the address whose password is reset
  std::string ResetSessionId;      // the platform's reset session; the task's second-factor ticket
  std::string ResetSessionEmail;   // the address that reset session was started for
  std::string VerifyMethodsJSON;   // raw JSON: the methods AuthResetPasswordSubmitEmail answered
  std::string CurrentFactor;       // not used; emptied with the record
  bool IsSecondFactor = false;     // a proof is filed as the second one; nothing sets it yet
  std::string FirstVerifyType;     // the factor of the first proof ("primary_email", "totp", ...)
  std::string FirstVerifySessionId;   // the first proof: a typed e-mail code, or a pending-proof id
  std::string SecondVerifyType;
  std::string SecondVerifySessionId;  // the second proof
  std::string MfaPendingSessionId;    // the latest proof (a copy)
  std::string LastVerifySessionId;    // the latest proof; what a registration carries over
  std::string LastVerifyEmail;        // the address the latest proof was made for
  std::string NeedRegistSessionId;    // the proof carried into a registration, fixed when first marked
  std::string NeedRegistEmail;        // the address that carried proof was made for
  bool NeedRegistMarked = false;      // the address turned out to have no account
  std::string MfaTicket;              // not used; emptied with the record
  std::string TrustedDeviceConfirmId; // a trusted-device approval in progress
};

// The trace id of a forgotten-password call (the trace rule of every account flow).
inline TraceIdResult resolveForgetPwdTraceId(std::string_view paramsJSON, std::string_view tId) {
  return resolveTaskTraceId(paramsJSON, tId);
}

// Binds the trimmed id (a blank id does nothing). Another bound task is dropped with everything it
// held; binding the bound id again keeps its address, reset session, proofs and marking.
void bindForgetPwdTask(std::string_view taskId);
// Runs `read` on the bound task's context under the slot lock and answers its error; task gone
// when the id does not match. `read` only copies values out and must not call back into the slot.
errs::Error withForgetPwdTask(std::string_view taskId,
                              const std::function<errs::Error(const ForgetPwdTaskContext&)>& read);

// Task gone, else 50110 for a blank address.
errs::Error saveForgetPwdEmail(std::string_view taskId, std::string_view email);
// Task gone also when no address is recorded.
std::expected<std::string, errs::Error> readForgetPwdEmail(std::string_view taskId);
// Stores the reset session with the address it was started for. Task gone also for a blank id.
errs::Error saveForgetPwdResetSessionId(std::string_view taskId, std::string_view resetSessionId,
                                        std::string_view startedFor);
// Task gone also when no reset session is open.
std::expected<std::string, errs::Error> readForgetPwdResetSessionId(std::string_view taskId);
// Stores the offered methods and expects the first proof next.
errs::Error saveForgetPwdVerifyMethods(std::string_view taskId, std::string_view verifyMethodsJSON);
// False also when the id does not match.
bool isForgetPwdSecondFactor(std::string_view taskId);
// Record (type, proof) as the first or the second proof, and as the latest one, made for the reset
// session's address (the task's address while no reset session is open); blank values are stored
// too. Task gone when the id does not match.
errs::Error saveForgetPwdFirstVerify(std::string_view taskId, std::string_view type, std::string_view proof);
errs::Error saveForgetPwdSecondVerify(std::string_view taskId, std::string_view type, std::string_view proof);
// Files a verified proof: as the second one when the task expects its second factor, else as the
// first (each filing as first replaces the earlier first proof).
errs::Error saveForgetPwdVerifyProof(std::string_view taskId, std::string_view type, std::string_view proof);
// Task gone also for a blank id.
errs::Error saveForgetPwdTrustedDeviceConfirmId(std::string_view taskId, std::string_view confirmId);

struct ForgetPwdConfirm {
  // Every key present: "resetSessionId", "password" (trimmed), "pwdEncrypt", "code" and
  // "firstSessionId" (the first proof), "firstVerifyType", "secondVerifyType", "secondSessionId".
  nlohmann::json body;
  std::string email;  // the address the reset session in the body was started for
};
// The reset confirmation. Task gone, task gone without a reset session, then 50110 for a blank
// password.
std::expected<ForgetPwdConfirm, errs::Error> buildForgetPwdConfirmBody(std::string_view taskId,
                                                                       std::string_view password, bool pwdEncrypt);

// Marks the task for registration. The first marking fixes the carried proof (the latest one)
// with its address; later markings keep them. Task gone when there is no proof to carry.
errs::Error markForgetPwdNeedRegist(std::string_view taskId);
struct ForgetPwdRegistImport {
  std::string email;       // the task's address
  std::string proof;       // the carried proof
  std::string proofEmail;  // the address the proof was made for (the task's when none was known)
};
// Whether the carried proof was made for `email` (trimmed, case ignored): a proof for one address
// never vouches for another.
bool forgetPwdProofMadeFor(const ForgetPwdRegistImport& carried, std::string_view email);
// What a registration takes over from a marked task; changes nothing. Task gone unless marked.
std::expected<ForgetPwdRegistImport, errs::Error> peekForgetPwdNeedRegistImport(std::string_view taskId);

// Empties the slot only when `taskId` is the bound task: a reset or registration that finishes
// after a newer task was bound leaves the newer task alone. True when it cleared.
bool clearForgetPwdTask(std::string_view taskId);
// The trimmed id when it is the bound task, else "".
std::string activeForgetPwdTaskId(std::string_view taskId);

// Tests and diagnostics.
std::string boundForgetPwdTaskIdForTest();
void resetForgetPwdTaskForTest();

}  // namespace pc::api_impl::signin
