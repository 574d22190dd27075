#include "export/api_impl/auth/signin/login_task.h"

#include <openssl/crypto.h>

#include <mutex>
#include <utility>

#include "compat/errcode/errcode.h"
#include "pkg/ccontext/trim.h"

namespace pc::api_impl::signin {
namespace {

using ccontext::TrimSpace;

struct LoginTaskSlot {
  std::mutex mu;
  std::string taskId;
  LoginTaskContext ctx;
  // Changes with every bind and clear, so a wipe timer of an earlier task does nothing.
  uint64_t generation = 0;
  std::shared_ptr<timer::Clock> clock;
  timer::TimePoint lastActivity{};
  bool wipeArmed = false;  // a wipe timer of this generation is pending
  std::shared_ptr<timer::Timer> wipeTimer;
};

LoginTaskSlot& slot() {
  static LoginTaskSlot& s = *new LoginTaskSlot();  // never destroyed: read by tasks while the process exits
  return s;
}

errs::Error taskGone() { return errcode::New(errcode::kTaskGone); }

void wipeContext(LoginTaskContext& c) {
  for (std::string* s : {&c.Email, &c.Password, &c.MfaTicket, &c.VerifyMethodsJSON, &c.MfaEmailSessionId,
                         &c.MfaFactor, &c.TrustedDeviceConfirmId, &c.MfaPendingSessionId}) {
    wipeSecret(*s);
  }
}

// Under the lock: empties the slot (its secrets overwritten) and starts a new generation. Answers
// the pending wipe timer, to be stopped once the lock is released.
std::shared_ptr<timer::Timer> endTaskLocked(LoginTaskSlot& s) {
  wipeContext(s.ctx);
  s.taskId.clear();
  ++s.generation;
  s.wipeArmed = false;
  return std::exchange(s.wipeTimer, nullptr);
}

void armWipe(std::shared_ptr<timer::Clock> clock, uint64_t generation, timer::Duration after);

// Runs on the clock's timer task: wipes when the task has been idle long enough, else waits for
// the rest of the idle life counted from the last activity.
void onWipeDue(uint64_t generation) {
  auto& s = slot();
  std::shared_ptr<timer::Clock> clock;
  timer::Duration rest{};
  {
    std::lock_guard lk(s.mu);
    if (s.generation != generation) return;
    s.wipeArmed = false;
    if (s.taskId.empty() || s.ctx.Password.empty() || !s.clock) return;
    const auto idle = s.clock->Now() - s.lastActivity;
    if (idle >= kLoginPasswordIdleLife) {
      wipeSecret(s.ctx.Password);
      return;
    }
    s.wipeArmed = true;
    clock = s.clock;
    rest = kLoginPasswordIdleLife - idle;
  }
  // The timer is started without the slot lock: a clock may run due timers under its own lock.
  armWipe(std::move(clock), generation, rest);
}

void armWipe(std::shared_ptr<timer::Clock> clock, uint64_t generation, timer::Duration after) {
  auto t = clock->AfterFunc(after, [generation] { onWipeDue(generation); });
  auto& s = slot();
  std::lock_guard lk(s.mu);
  if (s.generation == generation) s.wipeTimer = std::move(t);
}

// Under the lock: records activity on the bound task; answers the clock when a wipe timer must
// be started (after the lock is released).
std::shared_ptr<timer::Clock> touchLocked(LoginTaskSlot& s) {
  if (!s.clock) return nullptr;
  s.lastActivity = s.clock->Now();
  if (s.wipeArmed || s.ctx.Password.empty()) return nullptr;
  s.wipeArmed = true;
  return s.clock;
}

// Runs `fn` under the lock when `taskId` is the bound task, counting it as activity.
errs::Error onMatchingTask(std::string_view taskId, const std::function<errs::Error(LoginTaskContext&)>& fn) {
  auto& s = slot();
  std::shared_ptr<timer::Clock> arm;
  uint64_t generation = 0;
  errs::Error err;
  {
    std::lock_guard lk(s.mu);
    if (s.taskId.empty() || s.taskId != taskId) return taskGone();
    arm = touchLocked(s);
    generation = s.generation;
    err = fn(s.ctx);
  }
  if (arm) armWipe(std::move(arm), generation, kLoginPasswordIdleLife);
  return err;
}

errs::Error saveTrimmedId(std::string_view taskId, std::string_view id, std::string LoginTaskContext::*field) {
  const std::string value = TrimSpace(id);
  return onMatchingTask(taskId, [&](LoginTaskContext& c) -> errs::Error {
    if (value.empty()) return taskGone();
    c.*field = value;
    return nullptr;
  });
}

}  // namespace

void wipeSecret(std::string& s) {
  if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
  s.clear();
  s.shrink_to_fit();
}

void bindLoginTask(std::string_view taskId, std::string_view email, std::string_view password,
                   std::shared_ptr<timer::Clock> clock) {
  if (!clock) clock = timer::DefaultClock();
  auto& s = slot();
  std::shared_ptr<timer::Clock> arm;
  std::shared_ptr<timer::Timer> replaced;
  uint64_t generation = 0;
  {
    std::lock_guard lk(s.mu);
    replaced = endTaskLocked(s);
    s.taskId = std::string(taskId);
    s.ctx.Email = std::string(email);
    s.ctx.Password = std::string(password);
    s.clock = std::move(clock);
    s.lastActivity = s.clock->Now();  // the new task's idle time starts now
    arm = touchLocked(s);
    generation = s.generation;
  }
  if (replaced) replaced->Stop();
  if (arm) armWipe(std::move(arm), generation, kLoginPasswordIdleLife);
}

errs::Error assertLoginTask(std::string_view taskId) {
  return onMatchingTask(taskId, [](LoginTaskContext&) -> errs::Error { return nullptr; });
}

errs::Error withLoginTask(std::string_view taskId, const std::function<errs::Error(LoginTaskContext&)>& fn) {
  return onMatchingTask(taskId, fn);
}

errs::Error saveLoginMfaRequired(std::string_view taskId, std::string_view ticket, std::string_view verifyMethodsJSON) {
  const std::string value = TrimSpace(ticket);
  return onMatchingTask(taskId, [&](LoginTaskContext& c) -> errs::Error {
    if (value.empty()) return taskGone();
    c.MfaTicket = value;
    c.VerifyMethodsJSON = std::string(verifyMethodsJSON);
    wipeSecret(c.MfaEmailSessionId);
    c.MfaFactor.clear();
    wipeSecret(c.TrustedDeviceConfirmId);
    return nullptr;
  });
}

errs::Error saveLoginTrustedDeviceConfirmId(std::string_view taskId, std::string_view id) {
  return saveTrimmedId(taskId, id, &LoginTaskContext::TrustedDeviceConfirmId);
}

errs::Error saveLoginMfaEmailSessionId(std::string_view taskId, std::string_view id) {
  return saveTrimmedId(taskId, id, &LoginTaskContext::MfaEmailSessionId);
}

errs::Error saveLoginMfaPendingSessionId(std::string_view taskId, std::string_view id) {
  return saveTrimmedId(taskId, id, &LoginTaskContext::MfaPendingSessionId);
}

errs::Error readLoginMfaPendingSessionId(std::string_view taskId, std::string* out) {
  return onMatchingTask(taskId, [&](LoginTaskContext& c) -> errs::Error {
    std::string id = TrimSpace(c.MfaPendingSessionId);
    if (id.empty()) return taskGone();
    if (out) *out = std::move(id);
    return nullptr;
  });
}

errs::Error saveLoginMfaFactor(std::string_view taskId, std::string_view factor) {
  const std::string value = TrimSpace(factor);
  return onMatchingTask(taskId, [&](LoginTaskContext& c) -> errs::Error {
    c.MfaFactor = value;
    return nullptr;
  });
}

bool clearLoginTask(std::string_view taskId) {
  auto& s = slot();
  std::shared_ptr<timer::Timer> ended;
  {
    std::lock_guard lk(s.mu);
    if (s.taskId.empty() || s.taskId != taskId) return false;
    ended = endTaskLocked(s);
  }
  if (ended) ended->Stop();
  return true;
}

std::string activeLoginTaskId(std::string_view taskId) {
  const std::string id = TrimSpace(taskId);
  if (id.empty()) return {};
  auto& s = slot();
  std::lock_guard lk(s.mu);
  return !s.taskId.empty() && s.taskId == id ? id : std::string();
}

bool loginTaskHoldsPasswordForTest() {
  auto& s = slot();
  std::lock_guard lk(s.mu);
  return !s.ctx.Password.empty();
}

std::string boundLoginTaskIdForTest() {
  auto& s = slot();
  std::lock_guard lk(s.mu);
  return s.taskId;
}

void resetLoginTaskForTest() {
  auto& s = slot();
  std::shared_ptr<timer::Timer> ended;
  {
    std::lock_guard lk(s.mu);
    ended = endTaskLocked(s);
    s.clock.reset();
  }
  if (ended) ended->Stop();
}

}  // namespace pc::api_impl::signin
