// Logout, AccountIsLoginSync and DisConnectSync: ending a session (platform told, engine signed
// out locally, stored session removed) and the two synchronous session checks.
#include <exception>
#include <mutex>

#include <nlohmann/json.hpp>

#include "export/api_impl/core/instance/engine_session.h"
#include "export/api_impl/core/instance/signin_calls.h"
#include "export/api_impl/core/platform_host/instance_host.h"
#include "export/api_impl/core/platform_session/base/access_token.h"
#include "export/api_impl/core/session_persist/session_persist.h"
#include "export/api_impl/auth/signin/call_task.h"
#include "export/api_impl/auth/signin/login_commit.h"
#include "export/api_impl/auth/signin/platform_login.h"
#include "export/api_impl/auth/signin/regist_calls.h"
#include "export/api_impl/auth/signin/mfa_calls.h"
#include "export/api_impl/auth/signin/mfa_manage_calls.h"
#include "export/api_impl/auth/signin/signin_calls.h"
#include "export/api_impl/core/slot_events/slot_events.h"
#include "export/api_model/deal_rlt_callback.h"
#include "pkg/ccontext/ccontext.h"
#include "pkg/executor/executor.h"
#include "vylog/biz/biz.h"

namespace pc::api_impl::signin {
namespace {

std::mutex g_clockMu;
// Never destroyed: tasks still running while the process exits read it.
std::shared_ptr<timer::Clock>& logoutClockSlot() {
  // Starts as a null pointer, which logoutClock reads as "use the default clock".
  static auto* slot = new std::shared_ptr<timer::Clock>();
  return *slot;
}

// Hands out a shared copy taken under the lock, so a clock replaced during a logout stays alive
// until that logout has finished with it.
std::shared_ptr<timer::Clock> logoutClock() {
  std::lock_guard lk(g_clockMu);
  return logoutClockSlot() ? logoutClockSlot() : timer::DefaultClock();
}

// The one answer a logout gives: {"ok":true} with a null error, whether or not there was a session
// to end.
void answerOk(const std::string& tId, const api_intf::RltCallbackPtr& cb) {
  api_model::DealRltCallback(tId, cb, nlohmann::ordered_json{{"ok", true}}, nullptr);
}

void removeSlotSession(const std::string& node, const std::string& account) {
  // Without an account id there is no stored session to name, so neither the removal nor the
  // notice takes place.
  if (account.empty()) return;
  session_persist::removeLoginSession(node, account);
  // Sent after the removal, so a handler that looks at the stored sessions does so once the
  // removal has been attempted.
  loginRuntimeSteps().onPushLoginOrLogoutAccountsChanged(node, "logout");
}

// Ends the session in one of two ways. With an active session it tells the platform, signs the
// engine out, removes the stored session and answers; otherwise it goes straight to the removal
// and the answer. The slot is resolved first, because signing out may change the ids that
// resolveLogoutSlot reads.
void logoutTask(const core::CorePtr& core, const std::string& tId, const api_intf::RltCallbackPtr& cb) {
  const auto [node, account] = resolveLogoutSlot(core.get());
  const core::CoreInstancePtr inst = core ? core->Inst() : nullptr;
  // Set before the session is even tested, so the platform notice, the engine sign-out and the
  // removal all run while the logout is marked as intentional.
  if (inst) slot_events::beginIntentionalLogout(*inst);
  // The null test must stay on the left, as it guards the call through inst. With an instance but
  // no active session, the stored session is still removed, so it does not outlive the logout.
  // Without an instance both ids are empty, removeSlotSession returns at once and only the answer
  // is left.
  if (!inst || !inst->isSessionActive(tId)) {
    removeSlotSession(node, account);
    answerOk(tId, cb);
  } else {
    const auto ctx = ccontext::WithOperationID(ccontext::Context::Background(), tId);
    // The platform is told while the engine is still signed in. A failure is only logged, so a
    // host that cannot reach the platform can still sign out locally.
    if (auto err = notifyPlatformLogout(ctx, tId, inst, logoutClock())) {
      inst->LogW(tId, "", "Logout notifyPlatformLogout failed err=%v tId=%v", err, tId);
    }
    // Also only logged: the stored session is removed and the host answered even when the engine
    // reports an error.
    if (auto err = core::logoutOmbrixLocal(core.get(), tId)) {
      inst->LogW(tId, "", "Logout logoutOmbrixLocal failed err=%v tId=%v", err, tId);
    }
    removeSlotSession(node, account);
    answerOk(tId, cb);
  }
  if (inst) slot_events::endIntentionalLogout(*inst);
}

}  // namespace

// Passing null brings the default clock back. A logout that has already fetched its clock keeps
// the one it has.
void SetLogoutClock(std::shared_ptr<timer::Clock> clock) {
  std::lock_guard lk(g_clockMu);
  logoutClockSlot() = std::move(clock);
}

// Gives {node, account}, or two empty texts without an instance. The session's routing account id
// comes first, and the instance's selected account only fills in when that is empty: node "n1", no
// routing id and selected account "a1" give {"n1", "a1"}.
std::pair<std::string, std::string> resolveLogoutSlot(const core::Core* c) {
  const core::CoreInstance* inst = core::InstOf(c);
  if (!inst) return {};
  const std::string node = inst->selectNodeId();
  std::string account = platform_session::RoutingAccountId(core_platform_host::hostOfCore(c).get());
  if (account.empty()) account = inst->selectAccountId();
  return {node, account};
}

// The task captures the pointer from ownedCore and copies of the trace id and callback, not the
// references passed in, since it may run after this call has returned.
void Logout(core::Core& c, const std::string& /*params*/, const std::string& tId, api_intf::RltCallbackPtr cb) {
  auto core = ownedCore(c);
  auto task = [core, tId, cb] {
    try {
      // Exceptions are caught inside the task itself, so the same handling applies on the executor
      // and on the direct call below.
      logoutTask(core, tId, cb);
    } catch (const std::exception& e) {
      // A sign-out never fails toward the host.
      biz::ProcessWarn(tId, "", "Logout failed err=%v tId=%v", e.what(), tId);
      answerOk(tId, cb);
    }
  };
  // When the executor refuses the task, it runs on the caller's thread. The host still gets its
  // answer, but the platform request then blocks the caller, and the callback may be reached
  // before Logout returns.
  if (auto err = executor::Go(task)) {
    biz::ProcessWarn(tId, "", "Logout could not start err=%v tId=%v", err, tId);
    task();
  }
}

// Answers with the text "true" or "false", using the same isSessionActive test that picks the path
// of a logout. A core without an instance counts as not signed in.
std::string AccountIsLoginSync(core::Core& c, const std::string& /*params*/, const std::string& tId) {
  const core::CoreInstance* inst = c.Inst().get();
  if (!inst) {
    biz::ProcessDebug(tId, "", "AccountIsLoginSync result=%v reason=coreNotReady tId=%v", false, tId);
    return "false";
  }
  const bool active = inst->isSessionActive(tId);
  core::logCoreInstanceDiagDebug("AccountIsLoginSync", inst, tId, {"result", active});
  return active ? "true" : "false";
}

// Signs out the engine only. Unlike Logout, it does not tell the platform, remove the stored
// session or send the "logout" notice. The answer is "true" in both cases: with no instance there
// is nothing to disconnect, and the result of the local sign-out is dropped.
std::string DisConnectSync(core::Core& c, const std::string& /*params*/, const std::string& tId) {
  const core::CoreInstance* inst = c.Inst().get();
  if (!inst) {
    biz::ProcessInfo(tId, "", "DisConnectSync skip reason=coreNotReady tId=%v", tId);
    return "true";
  }
  // Logged before and after the sign-out, so the two entries show what the call changed.
  core::logCoreInstanceDiagWithMgr("DisConnectSync begin", inst, tId, "");
  (void)core::logoutOmbrixLocal(&c, tId);
  core::logCoreInstanceDiagWithMgr("DisConnectSync finish", inst, tId, "");
  return "true";
}

// Passes the whole table of entry points in one call. Designated initializers must follow the
// order in which the struct declares its members, so a new entry belongs at its member's position.
// Leaving one out still compiles and gives that member its default value, so a forgotten entry
// shows up only at run time.
void InstallSignInCalls() {
  core::SetSignInCalls({.authLoginByPassword = &AuthLoginByPassword,
                        .authLoginEmailSend = &AuthLoginEmailSend,
                        .authLoginEmailVerify = &AuthLoginEmailVerify,
                        .authLoginSafeCheckSend = &AuthLoginSafeCheckSend,
                        .authLoginSafeCheckVerify = &AuthLoginSafeCheckVerify,
                        .authResetPasswordSubmitEmail = &AuthResetPasswordSubmitEmail,
                        .logout = &Logout,
                        .registerPreCheck = &RegisterPreCheck,
                        .registerSendOtp = &RegisterSendOtp,
                        .registerEmailVerify = &RegisterEmailVerify,
                        .authRegister = &AuthRegister,
                        .forgetPwdMarkNeedRegist = &ForgetPwdMarkNeedRegist,
                        .registerPrepareFromForgetPwd = &RegisterPrepareFromForgetPwd,
                        .authMfaLoginConfirm = &AuthMfaLoginConfirm,
                        .authMfaEmailSend = &AuthMfaEmailSend,
                        .authMfaEmailVerify = &AuthMfaEmailVerify,
                        .authMfaTotpVerify = &AuthMfaTotpVerify,
                        .authMfaTrustedDeviceRequest = &AuthMfaTrustedDeviceRequest,
                        .authMfaTrustedDeviceStatus = &AuthMfaTrustedDeviceStatus,
                        .authMfaTrustedDeviceVerify = &AuthMfaTrustedDeviceVerify,
                        .authMfaManageList = &AuthMfaManageList,
                        .authMfaTotpBindStart = &AuthMfaTotpBindStart,
                        .authMfaTotpBindConfirm = &AuthMfaTotpBindConfirm,
                        .authMfaTotpUnbindStart = &AuthMfaTotpUnbindStart,
                        .authMfaTotpUnbindConfirm = &AuthMfaTotpUnbindConfirm,
                        .authMfaTotpRebindStart = &AuthMfaTotpRebindStart,
                        .authMfaTotpRebindConfirm = &AuthMfaTotpRebindConfirm,
                        .authMfaEmailBindStart = &AuthMfaEmailBindStart,
                        .authMfaEmailBindConfirm = &AuthMfaEmailBindConfirm,
                        .authMfaEmailConfirm = &AuthMfaEmailConfirm,
                        .authMfaEmailRebindStart = &AuthMfaEmailRebindStart,
                        .authMfaEmailRebindConfirm = &AuthMfaEmailRebindConfirm,
                        .authMfaEmailUnbindStart = &AuthMfaEmailUnbindStart,
                        .authMfaEmailUnbindConfirm = &AuthMfaEmailUnbindConfirm,
                        .authVerifyPwd = &AuthVerifyPwd,
                        .authResetPasswordStart = &AuthResetPasswordStart,
                        .authResetPasswordConfirm = &AuthResetPasswordConfirm,
                        .accountIsLoginSync = &AccountIsLoginSync,
                        .disConnectSync = &DisConnectSync});
}

}  // namespace pc::api_impl::signin
