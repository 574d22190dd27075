// The one process-wide registration task: what the calls of one registration share (the address,
// the platform's registration session, whether the address is verified, a second-factor demand),
// under the task id the host chose. Held in memory only, behind a lock of its own that each
// operation takes for its own duration and never across a platform request, a login commit or a
// host callback. It never holds the password: that travels only in the request bodies.
//
// The registration runs as: RegisterPreCheck binds the task with its address; RegisterSendOtp
// stores the session the platform opened when it mailed the code; RegisterEmailVerify marks the
// address verified (or stores a second-factor demand); AuthRegister submits and, once signed in,
// clears the task. A marked forgotten-password task can stand in for the first three steps: its
// last proof is imported as the verified session (importNeedRegistToRegistTask).
//
// Task ids: callers pass them trimmed and never empty; an id matches when it equals the bound id
// byte for byte, and nothing matches while no task is bound. "Task gone" is 50140
// "err_task_gone". A failing operation changes nothing. The task never expires; sign-out, core
// teardown and failed calls leave it as it is.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "export/api_impl/auth/signin/task_trace.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::signin {

// Texts are empty and flags false until set.
struct RegistTaskContext {
  std::string Email;              // the address being registered
  std::string SessionId;          // the registration session, or a forgotten-password proof carried over
  std::string EmailCode;          // the code that verified the address
  bool Verified = false;          // AuthRegister requires it
  std::string MfaTicket;          // "mfaSessionId" of a second-factor demand
  std::string VerifyMethodsJSON;  // raw JSON: "verifyMethod" of that demand, kept unchanged
  std::string TrustedDeviceConfirmId;  // a trusted-device approval in progress
};

// The trace id of a registration call (the trace rule of every account flow).
inline TraceIdResult resolveRegistTraceId(std::string_view paramsJSON, std::string_view tId) {
  return resolveTaskTraceId(paramsJSON, tId);
}

// Binds the task with a fresh context holding only the address (also when it is already bound).
void bindRegistTask(std::string_view taskId, std::string_view email);
// Runs `read` on the bound task's context under the slot lock and answers its error; task gone
// when the id does not match. `read` only copies values out and must not call back into the slot.
errs::Error withRegistTask(std::string_view taskId, const std::function<errs::Error(const RegistTaskContext&)>& read);
// Stores the session of a mailed code. A session already stored means a resent code: the earlier
// verification is withdrawn. Task gone also for a blank session id.
errs::Error saveRegistSessionId(std::string_view taskId, std::string_view sessionId);
errs::Error markRegistVerified(std::string_view taskId, std::string_view emailCode);
// Stores the trimmed ticket and the methods and drops an approval in progress. Task gone also for a
// blank ticket.
errs::Error saveRegistMfaRequired(std::string_view taskId, std::string_view ticket, std::string_view verifyMethodsJSON);
// Task gone also for a blank id.
errs::Error saveRegistTrustedDeviceConfirmId(std::string_view taskId, std::string_view confirmId);
// Binds the task as verified for `email` with `sessionId` (a forgotten-password proof); every other
// value is empty.
void importNeedRegistToRegistTask(std::string_view taskId, std::string_view email, std::string_view sessionId);
// Empties the slot only when `taskId` is the bound task: a registration that finishes after a newer
// task was bound leaves the newer task alone. True when it cleared.
bool clearRegistTask(std::string_view taskId);
// The trimmed id when it is the bound task, else "" (read under the slot lock).
std::string activeRegistTaskId(std::string_view taskId);

// Tests and diagnostics.
std::string boundRegistTaskIdForTest();
void resetRegistTaskForTest();

}  // namespace pc::api_impl::signin
