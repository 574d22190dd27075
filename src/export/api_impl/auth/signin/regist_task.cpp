/*
 * Keeps the state of one registration at a time in a single slot shared by the whole process and
 * guarded by a mutex. Binding or importing a task replaces whatever the slot held; the later steps
 * then save the session, code and ticket under the same task id. Each of those steps compares its
 * id with the bound one under the lock, so a worker still running for a replaced task gets a
 * task-gone error and cannot write into the new one.
 */
#include "export/api_impl/auth/signin/regist_task.h"

#include <mutex>

#include "compat/errcode/errcode.h"
#include "export/api_impl/auth/signin/login_task.h"
#include "tools/text/text.h"

namespace pc::api_impl::signin {
namespace {

struct RegistTaskSlot {
  std::mutex mu;
  // Empty means that no task is bound.
  std::string taskId;
  RegistTaskContext ctx;
};

RegistTaskSlot& registTaskSlot() {
  static RegistTaskSlot s;
  return s;
}

errs::Error registTaskGone() { return errcode::New(errcode::kTaskGone); }

// Under the lock: the session, code and ticket are overwritten before they are dropped.
void emptyRegistContext(RegistTaskContext& c) {
  // A text field added to the context has to be listed here too, or its value survives into the
  // next task.
  for (std::string* s :
       {&c.Email, &c.SessionId, &c.EmailCode, &c.MfaTicket, &c.VerifyMethodsJSON, &c.TrustedDeviceConfirmId}) {
    wipeSecret(*s);
  }
  c.Verified = false;
}

// Runs `fn` under the lock when `taskId` is the bound task; task gone otherwise.
errs::Error onRegistTask(std::string_view taskId, const std::function<errs::Error(RegistTaskContext&)>& fn) {
  auto& s = registTaskSlot();
  std::lock_guard lk(s.mu);
  // The empty test is needed: with nothing bound, an empty `taskId` would otherwise equal the
  // empty slot id and match.
  if (s.taskId.empty() || s.taskId != taskId) return registTaskGone();
  // The lock is held while `fn` runs and the mutex is not recursive, so `fn` must not call another
  // function that takes this slot's lock.
  return fn(s.ctx);
}

// Replaces the slot whatever id it holds, the same id included, and does so under one lock so no
// reader sees a mix of two tasks.
void rebindRegist(std::string_view taskId, std::string_view email, std::string_view sessionId, bool verified) {
  auto& s = registTaskSlot();
  std::lock_guard lk(s.mu);
  emptyRegistContext(s.ctx);
  s.taskId = std::string(taskId);
  s.ctx.Email = std::string(email);
  s.ctx.SessionId = std::string(sessionId);
  s.ctx.Verified = verified;
}

}  // namespace

void bindRegistTask(std::string_view taskId, std::string_view email) { rebindRegist(taskId, email, "", false); }

// The context is valid only during `read`, which should copy out what it needs and return quickly,
// as other steps wait on the lock.
errs::Error withRegistTask(std::string_view taskId, const std::function<errs::Error(const RegistTaskContext&)>& read) {
  return onRegistTask(taskId, [&](RegistTaskContext& c) { return read(c); });
}

errs::Error saveRegistSessionId(std::string_view taskId, std::string_view sessionId) {
  const std::string id = text::Trimmed(sessionId);
  return onRegistTask(taskId, [&](RegistTaskContext& c) -> errs::Error {
    if (id.empty()) return registTaskGone();
    // A verification belongs to the session it was made for. With "a" saved and verified, saving
    // "b" drops the code and the verified mark; the first session saved after a bind has nothing
    // to drop.
    if (!c.SessionId.empty()) {
      c.Verified = false;
      wipeSecret(c.EmailCode);
    }
    wipeSecret(c.SessionId);
    c.SessionId = id;
    return nullptr;
  });
}

errs::Error markRegistVerified(std::string_view taskId, std::string_view emailCode) {
  return onRegistTask(taskId, [&](RegistTaskContext& c) -> errs::Error {
    c.EmailCode = std::string(emailCode);
    c.Verified = true;
    return nullptr;
  });
}

errs::Error saveRegistMfaRequired(std::string_view taskId, std::string_view ticket, std::string_view verifyMethodsJSON) {
  const std::string id = text::Trimmed(ticket);
  return onRegistTask(taskId, [&](RegistTaskContext& c) -> errs::Error {
    if (id.empty()) return registTaskGone();
    c.MfaTicket = id;
    c.VerifyMethodsJSON = std::string(verifyMethodsJSON);
    // A confirm id saved under the previous ticket must not be paired with the new one, so
    // saveRegistTrustedDeviceConfirmId has to come after this call.
    c.TrustedDeviceConfirmId.clear();
    return nullptr;
  });
}

errs::Error saveRegistTrustedDeviceConfirmId(std::string_view taskId, std::string_view confirmId) {
  const std::string id = text::Trimmed(confirmId);
  return onRegistTask(taskId, [&](RegistTaskContext& c) -> errs::Error {
    if (id.empty()) return registTaskGone();
    c.TrustedDeviceConfirmId = id;
    return nullptr;
  });
}

void importNeedRegistToRegistTask(std::string_view taskId, std::string_view email, std::string_view sessionId) {
  rebindRegist(taskId, email, sessionId, true);
}

bool clearRegistTask(std::string_view taskId) {
  auto& s = registTaskSlot();
  std::lock_guard lk(s.mu);
  // A late clear from a replaced task returns false and leaves the newer task alone; a second
  // clear of the same task returns false as well.
  if (s.taskId.empty() || s.taskId != taskId) return false;
  emptyRegistContext(s.ctx);
  s.taskId.clear();
  return true;
}

std::string activeRegistTaskId(std::string_view taskId) {
  // Trims before comparing, unlike the updates above, so " t1 " finds "t1". The answer is a
  // snapshot: the task can be replaced once the lock is released.
  const std::string id = text::Trimmed(taskId);
  if (id.empty()) return {};
  auto& s = registTaskSlot();
  std::lock_guard lk(s.mu);
  return s.taskId == id ? id : std::string();
}

std::string boundRegistTaskIdForTest() {
  auto& s = registTaskSlot();
  std::lock_guard lk(s.mu);
  return s.taskId;
}

void resetRegistTaskForTest() {
  auto& s = registTaskSlot();
  std::lock_guard lk(s.mu);
  emptyRegistContext(s.ctx);
  s.taskId.clear();
}

}  // namespace pc::api_impl::signin
