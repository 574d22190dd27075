// The one process-wide login task: what the successive host calls of one sign-in attempt share
// (e-mail, password, second-factor ticket and proofs), under the task id the host chose. Held in
// memory only, behind a lock of its own that is never held across a platform request or a host
// callback.
//
// The task itself never expires, but the password it holds does: it is wiped after
// kLoginPasswordIdleLife without any operation on the task, as well as when the task is cleared or
// replaced, so an abandoned sign-in does not keep it in memory.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "export/api_impl/auth/signin/task_trace.h"
#include "pkg/timer/clock.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::signin {

// The life of an idle password, as long as a second-factor proof lives.
inline constexpr timer::Duration kLoginPasswordIdleLife = std::chrono::minutes(10);

struct LoginTaskContext {
  std::string Email;
  std::string Password;  // empty for the e-mail code sign-in, and once wiped
  std::string MfaTicket;
  std::string VerifyMethodsJSON;  // raw JSON
  std::string MfaEmailSessionId;
  std::string MfaFactor;
  std::string TrustedDeviceConfirmId;
  std::string MfaPendingSessionId;
};

// The trace id of a sign-in call (the trace rule of every account flow).
inline TraceIdResult resolveLoginTraceId(std::string_view paramsJSON, std::string_view tId) {
  return resolveTaskTraceId(paramsJSON, tId);
}

// The slot operations. A task id matches when it equals the bound one byte for byte; "task gone"
// is 50140. Each takes the slot lock for its own duration and counts as activity on the task.
// Binding starts from an empty context (wiping the replaced task's password); the idle wipe runs
// on `clock` (the default clock when none is given).
void bindLoginTask(std::string_view taskId, std::string_view email, std::string_view password,
                   std::shared_ptr<timer::Clock> clock = nullptr);
errs::Error assertLoginTask(std::string_view taskId);
// Runs `fn` on the context under the slot lock; `fn` must not call back into the store.
errs::Error withLoginTask(std::string_view taskId, const std::function<errs::Error(LoginTaskContext&)>& fn);
errs::Error saveLoginMfaRequired(std::string_view taskId, std::string_view ticket, std::string_view verifyMethodsJSON);
errs::Error saveLoginTrustedDeviceConfirmId(std::string_view taskId, std::string_view id);
errs::Error saveLoginMfaEmailSessionId(std::string_view taskId, std::string_view id);
errs::Error saveLoginMfaPendingSessionId(std::string_view taskId, std::string_view id);
errs::Error readLoginMfaPendingSessionId(std::string_view taskId, std::string* out);
errs::Error saveLoginMfaFactor(std::string_view taskId, std::string_view factor);
// Empties the slot only when `taskId` is the bound task: a sign-in that finishes after a newer
// one was bound leaves the newer task alone. True when it cleared.
bool clearLoginTask(std::string_view taskId);
// The trimmed id when it is non-blank and matches the bound task (compared trimmed), else "".
std::string activeLoginTaskId(std::string_view taskId);

// The bound task id ("" when none); tests and diagnostics.
std::string boundLoginTaskIdForTest();
// Whether the bound task holds a password, without counting as activity (tests).
bool loginTaskHoldsPasswordForTest();
// Empties the slot whatever it holds (tests).
void resetLoginTaskForTest();

// Overwrites the bytes of a secret text before dropping it.
void wipeSecret(std::string& s);

}  // namespace pc::api_impl::signin
