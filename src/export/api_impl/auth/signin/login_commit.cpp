/*
 * Carries a LOGIN_SUCCESS action through one fixed sequence: read the account and tokens, bind the
 * account cache, store the session, sign the engine in, then finalize the slot and send the
 * notice. A failure to read, store or sign in returns at once, so the finalizing calls and the
 * "loginSuccess" notice are reached only after the engine accepted the account. The steps supplied
 * from outside sit in one process-wide record behind a mutex. A commit works on its own copy of
 * that record, so replacing the steps meanwhile does not change a commit already under way.
 */
#include "export/api_impl/auth/signin/login_commit.h"

#include <mutex>

#include "export/api_impl/core/instance/account/account_fetch.h"
#include "export/api_impl/core/instance/account/login_success_parse.h"
#include "export/api_impl/core/instance/account/role_permissions.h"
#include "export/api_impl/core/instance/engine_session.h"
#include "export/api_impl/core/manager/login_finalize.h"
#include "export/api_impl/core/platform_host/instance_host.h"
#include "export/api_impl/core/platform_session/base/access_token.h"
#include "export/api_impl/core/session_persist/session_persist.h"
#include "export/api_impl/space/store/main_space.h"
#include "pkg/ccontext/ccontext.h"

namespace pc::api_impl::signin {
namespace {

std::mutex g_stepsMu;
// Never destroyed: tasks still running while the process exits read it.
LoginRuntimeSteps& stepsSlot() {
  static auto* slot = new LoginRuntimeSteps();
  return *slot;
}

void reclaimSpaceStandIn(core::CoreInstance& inst, const std::string& nodeId, const std::string& accountId) {
  // An empty answer from the store selects "main", so the instance is not given an empty space id
  // here.
  const std::string space = space_store::loadMainSpaceId(nodeId, accountId);
  inst.setCurrentSpaceId(space.empty() ? std::string("main") : space);
}

// Fills the gaps in its own by-value copy; the installed record keeps its unset members. Callers
// can then invoke each step without testing it, where calling an empty std::function would throw
// std::bad_function_call.
LoginRuntimeSteps withStandIns(LoginRuntimeSteps s) {
  if (!s.applyLocalMainMemberFaceToSlot) s.applyLocalMainMemberFaceToSlot = [](auto&, auto&, auto&) {};
  if (!s.reclaimAccountSpace) s.reclaimAccountSpace = &reclaimSpaceStandIn;
  if (!s.onPushLoginOrLogoutAccountsChanged) s.onPushLoginOrLogoutAccountsChanged = [](auto&, auto&) {};
  return s;
}

}  // namespace

void SetLoginRuntimeSteps(LoginRuntimeSteps steps) {
  std::lock_guard lk(g_stepsMu);
  stepsSlot() = std::move(steps);
}

LoginRuntimeSteps loginRuntimeSteps() {
  std::lock_guard lk(g_stepsMu);
  // The record is copied under the lock and the steps run after its release, so a step may itself
  // call SetLoginRuntimeSteps without deadlocking on this mutex.
  return withStandIns(stepsSlot());
}

errs::Error applyLoginSuccessIfNeeded(const core::CorePtr& core, const AuthActionResp* action,
                                      std::string_view traceIdIn) {
  const core::CoreInstancePtr inst = core ? core->Inst() : nullptr;
  // An MFA_REQUIRED or PASS action leaves here without an error, so a flow can hand over whichever
  // action it received.
  if (!inst || !isAction(action, kActionLoginSuccess)) return nullptr;
  const std::string traceId(traceIdIn);
  // A JSON null becomes an empty text; dump() would turn it into the four letters "null".
  const std::string data = action->actionData.is_null() ? std::string() : action->actionData.dump();

  // 1. The answer's account and tokens; an encrypted refresh credential commits an empty one.
  auto parsed = core::parseLoginSuccessData(data);
  // Only this one error earns a second reading. If that fails as well, its error replaces the
  // first and is the one returned.
  if (!parsed && core::isEncryptedRefreshSentinel(parsed.error())) parsed = core::parseLoginSuccessAccessOnly(data);
  if (!parsed) return parsed.error();
  const std::string accountId = parsed->accountId;
  const std::optional<core::accountCache> cache = parsed->cache;
  const auto steps = loginRuntimeSteps();

  // 2, 3.
  const std::string nodeId = inst->selectNodeId();
  core_manager::safeDisconnectDuplicateAccountBeforeLogin(core, nodeId, accountId);
  // 4. Only a re-sign-in holds a live token already.
  auto host = core_platform_host::hostOf(inst);
  if (!platform_session::liveAccessToken(host.get()).empty()) {
    core::resolveAccountCacheAvatar(ccontext::WithOperationID(ccontext::Context::Background(), traceId), inst,
                                    traceId, cache);
  }
  // 5.
  core_manager::bindAccountCacheBeforeOmbrix(inst.get(), accountId, cache);
  // 6. A sign-in that cannot be stored is refused before the engine starts: reported as a
  // success it would be lost at the next start.
  if (!parsed->accessToken.empty()) {
    // Without an access token both the storing and the member face step are skipped, and the
    // commit goes on with the role, the space and the engine.
    if (auto err = session_persist::persistLoginSession(host.get(), nodeId, accountId, parsed->accessToken,
                                                        parsed->refreshToken, core::sessionAccountOf(parsed->cache))) {
      inst->LogW(traceId, "", "login commit persistLoginSession failed err=%v nodeId=%v accountId=%v", err, nodeId,
                 accountId);
      return err;
    }
    steps.applyLocalMainMemberFaceToSlot(*inst, nodeId, accountId);
  }
  // 7, 8.
  core::persistMeRoleFromAuthData(inst.get(), accountId, data);
  steps.reclaimAccountSpace(*inst, nodeId, accountId);
  // 9.
  if (auto err = core::loginOmbrix(core.get(), accountId, parsed->accessToken, traceId)) return err;
  // 10 to 12.
  core_manager::completeLoginSuccess(inst.get(), accountId, cache);
  core_manager::safeFinalizeLoginSlotAfterSuccess(core, nodeId, accountId, traceId);
  // Sent after the finalizing calls, with the same node id that was used to store the session.
  steps.onPushLoginOrLogoutAccountsChanged(nodeId, "loginSuccess");
  inst->LogI(traceId, "", "login commit ok nodeId=%v accountId=%v", nodeId, accountId);
  return nullptr;
}

}  // namespace pc::api_impl::signin
