/*
 * Keeps a single record behind one mutex. The save, read, mark and build calls share one gate:
 * take the lock, compare the caller's id with the bound one, then run a small lambda on the
 * record. bindForgetPwdTask has to come first, because no id matches an unbound slot. Filed proofs
 * then leave by one of two ways, in the confirmation body or through marking and peeking for a
 * registration. The lambdas test their input before they assign, which is how a refused call
 * leaves the record as it was.
 */
#include "export/api_impl/auth/signin/forget_pwd_task.h"

#include <mutex>

#include "compat/errcode/errcode.h"
#include "export/api_impl/auth/signin/login_task.h"
#include "tools/text/text.h"

namespace pc::api_impl::signin {
namespace {

// `mu` guards both other members. An empty taskId means that no task is bound.
struct ForgetPwdTaskSlot {
  std::mutex mu;
  std::string taskId;
  ForgetPwdTaskContext ctx;
};

ForgetPwdTaskSlot& forgetPwdSlot() {
  static ForgetPwdTaskSlot& s = *new ForgetPwdTaskSlot();  // never destroyed: read by tasks while the process exits
  return s;
}

errs::Error forgetPwdTaskGone() { return errcode::New(errcode::kTaskGone); }

// Under the lock: the proofs and session ids are overwritten before they are dropped.
void emptyForgetPwdContext(ForgetPwdTaskContext& c) {
  // A text added to the record must be listed here as well, or its value would survive a change of
  // task.
  for (std::string* s : {&c.Email, &c.ResetSessionId, &c.ResetSessionEmail, &c.VerifyMethodsJSON, &c.CurrentFactor,
                         &c.FirstVerifyType, &c.FirstVerifySessionId, &c.SecondVerifyType, &c.SecondVerifySessionId,
                         &c.MfaPendingSessionId, &c.LastVerifySessionId, &c.LastVerifyEmail, &c.NeedRegistSessionId,
                         &c.NeedRegistEmail, &c.MfaTicket, &c.TrustedDeviceConfirmId}) {
    wipeSecret(*s);
  }
  c.IsSecondFactor = false;
  c.NeedRegistMarked = false;
}

// Runs `fn` under the lock when `taskId` is the bound task; task gone otherwise.
template <class Fn>
auto onForgetPwdTask(std::string_view taskId, Fn&& fn) -> decltype(fn(std::declval<ForgetPwdTaskContext&>())) {
  auto& s = forgetPwdSlot();
  std::lock_guard lk(s.mu);
  // The test for an empty bound id comes first: without it a caller passing "" would match the
  // unbound slot.
  if (s.taskId.empty() || s.taskId != taskId) return std::unexpected(forgetPwdTaskGone());
  // `fn` runs with the lock held and std::mutex is not recursive, so it must not call another
  // function that takes the slot.
  return fn(s.ctx);
}

// The same gate for calls without a value: it returns the error itself, null on success, where the
// template wraps it in std::unexpected.
errs::Error onForgetPwdTaskErr(std::string_view taskId, const std::function<errs::Error(ForgetPwdTaskContext&)>& fn) {
  auto& s = forgetPwdSlot();
  std::lock_guard lk(s.mu);
  if (s.taskId.empty() || s.taskId != taskId) return forgetPwdTaskGone();
  return fn(s.ctx);
}

// A stored value that must not be blank; task gone when it is.
std::expected<std::string, errs::Error> readRequired(std::string_view taskId,
                                                     std::string ForgetPwdTaskContext::*field) {
  // The member pointer selects the field, so one body serves both the address and the reset
  // session id. The value is copied out before the lock is released.
  return onForgetPwdTask(taskId, [&](ForgetPwdTaskContext& c) -> std::expected<std::string, errs::Error> {
    if (text::IsBlank(c.*field)) return std::unexpected(forgetPwdTaskGone());
    return c.*field;
  });
}

errs::Error saveRequiredId(std::string_view taskId, std::string_view id, std::string ForgetPwdTaskContext::*field) {
  const std::string value = text::Trimmed(id);
  return onForgetPwdTaskErr(taskId, [&](ForgetPwdTaskContext& c) -> errs::Error {
    if (value.empty()) return forgetPwdTaskGone();
    c.*field = value;
    return nullptr;
  });
}

// Needs the lock held by the caller. Only the chosen pair is replaced: filing a first proof leaves
// an earlier second one in place, while the "latest" fields are overwritten either way.
void fileProof(ForgetPwdTaskContext& c, bool second, std::string_view type, std::string_view proof) {
  const std::string value = text::Trimmed(proof);
  (second ? c.SecondVerifyType : c.FirstVerifyType) = text::Trimmed(type);
  (second ? c.SecondVerifySessionId : c.FirstVerifySessionId) = value;
  c.MfaPendingSessionId = value;
  c.LastVerifySessionId = value;
  // The reset session's address wins over the task's. If the session was started for A and the
  // task's address has since become B, the proof is recorded for A.
  c.LastVerifyEmail = c.ResetSessionEmail.empty() ? c.Email : c.ResetSessionEmail;
}

}  // namespace

void bindForgetPwdTask(std::string_view taskId) {
  const std::string id = text::Trimmed(taskId);
  if (id.empty()) return;
  auto& s = forgetPwdSlot();
  std::lock_guard lk(s.mu);
  if (s.taskId == id) return;
  // Wiping and renaming happen under one lock, so no caller can see the new id together with the
  // old task's data.
  emptyForgetPwdContext(s.ctx);
  s.taskId = id;
}

errs::Error withForgetPwdTask(std::string_view taskId,
                              const std::function<errs::Error(const ForgetPwdTaskContext&)>& read) {
  return onForgetPwdTaskErr(taskId, [&](ForgetPwdTaskContext& c) { return read(c); });
}

errs::Error saveForgetPwdEmail(std::string_view taskId, std::string_view email) {
  const std::string value = text::Trimmed(email);
  return onForgetPwdTaskErr(taskId, [&](ForgetPwdTaskContext& c) -> errs::Error {
    // Tested inside the lambda so that a wrong task id answers task gone even when the address is
    // blank too.
    if (value.empty()) return errcode::NewArgs();
    c.Email = value;
    return nullptr;
  });
}

std::expected<std::string, errs::Error> readForgetPwdEmail(std::string_view taskId) {
  return readRequired(taskId, &ForgetPwdTaskContext::Email);
}

errs::Error saveForgetPwdResetSessionId(std::string_view taskId, std::string_view resetSessionId,
                                        std::string_view startedFor) {
  const std::string id = text::Trimmed(resetSessionId);
  const std::string email = text::Trimmed(startedFor);
  return onForgetPwdTaskErr(taskId, [&](ForgetPwdTaskContext& c) -> errs::Error {
    if (id.empty()) return forgetPwdTaskGone();
    // Id and address change together under one lock, so a session is not seen with another
    // session's address. A blank `startedFor` is accepted; fileProof then falls back to the task's
    // address.
    c.ResetSessionId = id;
    c.ResetSessionEmail = email;
    return nullptr;
  });
}

std::expected<std::string, errs::Error> readForgetPwdResetSessionId(std::string_view taskId) {
  return readRequired(taskId, &ForgetPwdTaskContext::ResetSessionId);
}

errs::Error saveForgetPwdVerifyMethods(std::string_view taskId, std::string_view verifyMethodsJSON) {
  const std::string value = text::Trimmed(verifyMethodsJSON);
  return onForgetPwdTaskErr(taskId, [&](ForgetPwdTaskContext& c) -> errs::Error {
    c.VerifyMethodsJSON = value;
    // With the flag down, the next saveForgetPwdVerifyProof files as first. Proofs already filed
    // are not removed here.
    c.IsSecondFactor = false;
    return nullptr;
  });
}

bool isForgetPwdSecondFactor(std::string_view taskId) {
  auto second = onForgetPwdTask(taskId, [](ForgetPwdTaskContext& c) -> std::expected<bool, errs::Error> {
    return c.IsSecondFactor;
  });
  return second && *second;
}

errs::Error saveForgetPwdFirstVerify(std::string_view taskId, std::string_view type, std::string_view proof) {
  return onForgetPwdTaskErr(taskId, [&](ForgetPwdTaskContext& c) -> errs::Error {
    fileProof(c, false, type, proof);
    return nullptr;
  });
}

errs::Error saveForgetPwdSecondVerify(std::string_view taskId, std::string_view type, std::string_view proof) {
  return onForgetPwdTaskErr(taskId, [&](ForgetPwdTaskContext& c) -> errs::Error {
    fileProof(c, true, type, proof);
    return nullptr;
  });
}

errs::Error saveForgetPwdVerifyProof(std::string_view taskId, std::string_view type, std::string_view proof) {
  // One lock for the question and the filing, so a proof lands where the task expected it.
  return onForgetPwdTaskErr(taskId, [&](ForgetPwdTaskContext& c) -> errs::Error {
    fileProof(c, c.IsSecondFactor, type, proof);
    return nullptr;
  });
}

errs::Error saveForgetPwdTrustedDeviceConfirmId(std::string_view taskId, std::string_view confirmId) {
  return saveRequiredId(taskId, confirmId, &ForgetPwdTaskContext::TrustedDeviceConfirmId);
}

std::expected<ForgetPwdConfirm, errs::Error> buildForgetPwdConfirmBody(std::string_view taskId,
                                                                       std::string_view password, bool pwdEncrypt) {
  ForgetPwdTaskContext copy;
  auto copied = onForgetPwdTaskErr(taskId, [&](ForgetPwdTaskContext& c) -> errs::Error {
    if (text::IsBlank(c.ResetSessionId)) return forgetPwdTaskGone();
    // Copying the whole record gives the body values from one moment and lets the JSON be built
    // outside the lock. The copy holds session ids and proofs, so both exits below wipe it.
    copy = c;
    return nullptr;
  });
  if (copied) return std::unexpected(copied);
  const std::string newPassword = text::Trimmed(password);
  if (newPassword.empty()) {
    emptyForgetPwdContext(copy);
    return std::unexpected(errcode::NewArgs());
  }
  nlohmann::json body{{"resetSessionId", copy.ResetSessionId},
                      {"password", newPassword},
                      {"pwdEncrypt", pwdEncrypt},
                      {"code", copy.FirstVerifySessionId},
                      {"firstVerifyType", copy.FirstVerifyType},
                      {"firstSessionId", copy.FirstVerifySessionId},
                      {"secondVerifyType", copy.SecondVerifyType},
                      {"secondSessionId", copy.SecondVerifySessionId}};
  // Must be built before the wipe: `out` takes its own copies of the values, which emptying `copy`
  // then leaves intact.
  ForgetPwdConfirm out{std::move(body), copy.ResetSessionEmail};
  emptyForgetPwdContext(copy);
  return out;
}

errs::Error markForgetPwdNeedRegist(std::string_view taskId) {
  return onForgetPwdTaskErr(taskId, [](ForgetPwdTaskContext& c) -> errs::Error {
    // If proof P1 was fixed by an earlier marking and P2 was filed since, this finds P1 and skips
    // the block below, so P1 and its address stay. Only a first marking looks at the latest proof.
    std::string proof = text::Trimmed(c.NeedRegistSessionId);
    if (proof.empty()) {
      proof = text::Trimmed(c.LastVerifySessionId);
      if (proof.empty()) return forgetPwdTaskGone();
      c.NeedRegistEmail = c.LastVerifyEmail;
    }
    c.NeedRegistSessionId = std::move(proof);
    c.NeedRegistMarked = true;
    return nullptr;
  });
}

std::expected<ForgetPwdRegistImport, errs::Error> peekForgetPwdNeedRegistImport(std::string_view taskId) {
  return onForgetPwdTask(taskId, [](ForgetPwdTaskContext& c) -> std::expected<ForgetPwdRegistImport, errs::Error> {
    if (!c.NeedRegistMarked || text::IsBlank(c.NeedRegistSessionId)) return std::unexpected(forgetPwdTaskGone());
    // NeedRegistEmail is empty when the carried proof was filed before any address was recorded;
    // the task's present address then stands in.
    return ForgetPwdRegistImport{c.Email, c.NeedRegistSessionId, c.NeedRegistEmail.empty() ? c.Email : c.NeedRegistEmail};
  });
}

bool forgetPwdProofMadeFor(const ForgetPwdRegistImport& carried, std::string_view email) {
  const std::string_view address = text::TrimSpace(email);
  // Without the empty test, a blank address would equal a blank proofEmail and count as a match.
  return !address.empty() && text::EqualFold(text::TrimSpace(carried.proofEmail), address);
}

bool clearForgetPwdTask(std::string_view taskId) {
  auto& s = forgetPwdSlot();
  std::lock_guard lk(s.mu);
  // The id is compared untrimmed. A second call with the same id answers false, since the first
  // one emptied it.
  if (s.taskId.empty() || s.taskId != taskId) return false;
  emptyForgetPwdContext(s.ctx);
  s.taskId.clear();
  return true;
}

std::string activeForgetPwdTaskId(std::string_view taskId) {
  const std::string id = text::Trimmed(taskId);
  if (id.empty()) return {};
  auto& s = forgetPwdSlot();
  std::lock_guard lk(s.mu);
  // The answer holds only for the moment of the check: another task may be bound right after the
  // lock is released, so later calls compare the id again.
  return s.taskId == id ? id : std::string();
}

std::string boundForgetPwdTaskIdForTest() {
  auto& s = forgetPwdSlot();
  std::lock_guard lk(s.mu);
  return s.taskId;
}

// Clears whatever task is bound, without the id check of clearForgetPwdTask.
void resetForgetPwdTaskForTest() {
  auto& s = forgetPwdSlot();
  std::lock_guard lk(s.mu);
  emptyForgetPwdContext(s.ctx);
  s.taskId.clear();
}

}  // namespace pc::api_impl::signin
