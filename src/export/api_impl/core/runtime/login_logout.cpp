// Signing the engine in and out locally.
#include <chrono>
#include <exception>

#include "export/api_impl/core/runtime/exit_stop.h"
#include "export/api_impl/core/runtime/engine_access.h"
#include "export/api_impl/core/runtime/neighbour_seams.h"
#include "export/api_impl/core/runtime/ombrix_runtime.h"
#include "pkg/ccontext/ccontext.h"
#include "pkg/ccontext/trim.h"
#include "vylog/biz/biz.h"

namespace pc::api_impl::engine_runtime {
namespace {

using ccontext::TrimSpace;
using Clock = std::chrono::steady_clock;

constexpr int32_t kConnNotConnected = 3;

int64_t loginCostSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

void setOmbrixInited(CoreInstance& inst, bool value) {
  std::unique_lock lock(inst.mu);
  inst.ombrixInited = value;
}

// The engine's own sign-in context, so the sign-in ends with the session; never a background one.
ccontext::ContextPtr loginContext(const CoreInstance& inst, std::string_view tId) {
  return ccontext::WithOperationID(engineContext(inst), std::string(tId));
}

errs::Error engineLogoutLocal(CoreInstance& inst, std::string_view tId) {
  try {
    return inst.userCtx->Logout(loginContext(inst, tId), /*isTokenValid=*/true);
  } catch (const std::exception& e) {
    return errs::New(e.what());
  }
}

// Steps from configuration to the engine's answer; a bind failure or configuration failure is
// logged here, the engine's answer is returned as it is.
struct AttemptResult {
  errs::Error err;
  bool engineAnswered = false;
};

AttemptResult configureAndSignIn(const CoreInstancePtr& inst, const std::string& userID, const std::string& token,
                                 std::string_view tId) {
  if (auto err = ensureOmbrixInited(inst)) {
    inst->LogW(tId, "", "loginOmbrix ensureOmbrixInited failed err=%v userID=%v", err, userID);
    return {err, false};
  }
  registerPlatformNotifyHandler(*inst);
  engineSetLocalMsgFailedHook(*inst);
  inst->pushCurrentSpace();
  inst->LogI(tId, "", "startup loginOmbrix Login begin userID=%v", userID);
  return {inst->userCtx->Login(loginContext(*inst, tId), userID, token), true};
}

}  // namespace

errs::Error loginOmbrix(const CoreInstancePtr& inst, const std::string& userID, const std::string& token,
                        std::string_view tId) {
  if (!inst || !inst->userCtx) return errs::New("core instance nil");
  const auto start = Clock::now();
  inst->LogI(tId, "", "startup loginOmbrix begin userID=%v tokenLen=%v", userID, token.size());
  if (auto err = bindOmbrixDBPathForAccount(inst, userID)) {
    inst->LogW(tId, "", "startup loginOmbrix bind db failed err=%v userID=%v costMs=%v", err, userID, loginCostSince(start));
    return err;
  }
  inst->LogI(tId, "", "startup loginOmbrix bind db ok userID=%v costMs=%v", userID, loginCostSince(start));
  const std::string user = TrimSpace(userID);

  auto loginStart = Clock::now();
  AttemptResult r = configureAndSignIn(inst, userID, token, tId);
  if (!r.engineAnswered) return r.err;
  bool already = false;
  if (r.err && isLoginRepeatError(r.err)) {
    const std::string engineUser = TrimSpace(inst->userCtx->LoginUserID());
    if (engineUser == user) {
      already = true;
      r.err = nullptr;
    } else {
      // The engine runs for someone else: its session alone is ended (the account and space the
      // caller just bound stay), and the sign-in runs once more from a fresh configuration.
      inst->LogW(tId, "", "startup loginOmbrix engine signed in for another user engineUser=%v userID=%v", engineUser,
                 userID);
      if (auto err = engineLogoutLocal(*inst, tId)) {
        inst->LogW(tId, "", "startup loginOmbrix Login failed err=%v userID=%v costMs=%v", err, userID, loginCostSince(start));
        return err;
      }
      setOmbrixInited(*inst, false);
      loginStart = Clock::now();
      r = configureAndSignIn(inst, userID, token, tId);
      if (!r.engineAnswered) return r.err;
    }
  }
  if (r.err) {
    inst->LogW(tId, "", "startup loginOmbrix Login failed err=%v userID=%v costMs=%v", r.err, userID, loginCostSince(start));
    return r.err;
  }
  const int64_t loginCostMs = loginCostSince(loginStart);
  if (already) {
    setOmbrixInited(*inst, true);
    core::logCoreInstanceDiagWithMgr("startup loginOmbrix ok (already logged in)", inst.get(), tId, "",
                                     {"userID", userID});
  }
  RegisterEngineStopAtExit();
  inst->pushCurrentSpace();
  bindSelfInfoProvider(inst);
  loadPersistedRelationCaches(*inst);
  core::logCoreInstanceDiagWithMgr("startup loginOmbrix ok", inst.get(), tId, "",
                                   {"userID", userID, "loginCostMs", loginCostMs, "costMs", loginCostSince(start)});
  return nullptr;
}

errs::Error logoutOmbrixLocal(CoreInstance* inst, std::string_view tId) {
  if (!inst) {
    biz::ProcessInfo(tId, "", "logoutOmbrixLocal skip reason=coreInstNil operationID=%v", tId);
    return nullptr;
  }
  core::logCoreInstanceDiagWithMgr("logoutOmbrixLocal begin", inst, tId, "");
  bool inited = false;
  {
    std::shared_lock lock(inst->mu);
    inited = inst->ombrixInited;
  }
  const engine::LoginStatus status = inst->getOmbrixLoginStatus(tId);
  // A signed-in engine is signed out even when its configured mark was cleared first (the token
  // session clears the marks before it signs out): otherwise it would keep running on a session
  // that has ended.
  if (inst->userCtx && status == engine::LoginStatus::Logged) {
    if (auto err = engineLogoutLocal(*inst, tId)) {
      inst->LogW(tId, "", "logoutOmbrixLocal LogoutLocal failed err=%v operationID=%v", err, tId);
      return err;
    }
    {
      std::unique_lock lock(inst->mu);
      inst->ombrixInited = false;
      inst->loggedIn = false;
      inst->connStatus = kConnNotConnected;
    }
    inst->clearAccountInfo();
    core::logCoreInstanceDiagWithMgr("logoutOmbrixLocal ok", inst, tId, "");
    return nullptr;
  }
  {
    std::unique_lock lock(inst->mu);
    inst->loggedIn = false;
  }
  inst->clearAccountInfo();
  if (inst->userCtx && inited) {
    core::logCoreInstanceDiagWithMgr("logoutOmbrixLocal skip", inst, tId, "",
                                     {"reason", "ombrix not logged in", "status", static_cast<int32_t>(status)});
  } else {
    core::logCoreInstanceDiagWithMgr("logoutOmbrixLocal skip", inst, tId, "",
                                     {"reason", "ombrix not inited", "userCtxNil", inst->userCtx == nullptr});
  }
  return nullptr;
}

}  // namespace pc::api_impl::engine_runtime
