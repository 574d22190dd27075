#include "export/api_impl/core/instance/engine_session.h"

#include <atomic>

#include "pkg/ccontext/ccontext.h"
#include "vylog/biz/biz.h"

namespace pc::api_impl::core {
namespace {

ccontext::ContextPtr OpContext(const CoreInstance& inst, std::string_view operationId) {
  auto ctx = ccontext::WithInfo(ccontext::Context::Background(), inst.userCtx->Info());
  return ccontext::WithOperationID(ctx, std::string(operationId));
}

// The sign-in ends for the instance whatever the engine's state: the mark is cleared and the
// account forgotten, so a removed core never answers that its session is active.
void forgetSignIn(CoreInstance& inst, bool engineSignedOut) {
  {
    std::unique_lock lock(inst.mu);
    inst.loggedIn = false;
    if (engineSignedOut) inst.ombrixInited = false;
  }
  inst.clearAccountInfo();
}

std::atomic<decltype(EngineRuntime::login)> g_login{nullptr};
std::atomic<decltype(EngineRuntime::logout)> g_logout{nullptr};

}  // namespace

void SetEngineRuntime(EngineRuntime runtime) {
  g_login.store(runtime.login);
  g_logout.store(runtime.logout);
}

errs::Error loginOmbrix(const Core* core, const std::string& accountId, const std::string& accessToken,
                        std::string_view operationId) {
  if (auto login = g_login.load(); login && core && core->Inst()) {
    return login(core->Inst(), accountId, accessToken, operationId);
  }
  CoreInstance* inst = InstOf(core);
  if (!inst || !inst->userCtx) return errs::New("core not ready");
  inst->pushCurrentSpace();
  if (auto err = inst->userCtx->Login(OpContext(*inst, operationId), accountId, accessToken)) return err;
  {
    std::unique_lock lock(inst->mu);
    inst->ombrixInited = true;
  }
  inst->pushCurrentSpace();
  return nullptr;
}

errs::Error logoutOmbrixLocal(const Core* core, std::string_view operationId) {
  CoreInstance* inst = InstOf(core);
  if (auto logout = g_logout.load()) return logout(inst, operationId);
  if (!inst) {
    biz::ProcessInfo(operationId, "", "logoutOmbrixLocal skip reason=coreInstNil operationID=%v", operationId);
    return nullptr;
  }
  logCoreInstanceDiagWithMgr("logoutOmbrixLocal begin", inst, operationId, "");
  bool inited = false;
  {
    std::shared_lock lock(inst->mu);
    inited = inst->ombrixInited;
  }
  const engine::LoginStatus status = inst->getOmbrixLoginStatus(operationId);
  // A signed-in engine is signed out even when its configured mark was cleared first (the token
  // session clears the marks before it signs out): otherwise it would keep running on a session
  // that has ended.
  if (inst->userCtx && status == engine::LoginStatus::Logged) {
    errs::Error err;
    try {
      err = inst->userCtx->Logout(OpContext(*inst, operationId), true);
    } catch (const std::exception& e) {
      err = errs::New(e.what());
    }
    if (err) {
      inst->LogW(operationId, "", "logoutOmbrixLocal LogoutLocal failed err=%v operationID=%v", err, operationId);
      return err;
    }
    forgetSignIn(*inst, true);
    logCoreInstanceDiagWithMgr("logoutOmbrixLocal ok", inst, operationId, "");
    return nullptr;
  }
  forgetSignIn(*inst, false);
  if (inst->userCtx && inited) {
    logCoreInstanceDiagWithMgr("logoutOmbrixLocal skip", inst, operationId, "",
                               {"reason", "ombrix not logged in", "status", static_cast<int32_t>(status)});
  } else {
    logCoreInstanceDiagWithMgr("logoutOmbrixLocal skip", inst, operationId, "",
                               {"reason", "ombrix not inited", "userCtxNil", inst->userCtx == nullptr});
  }
  return nullptr;
}

}  // namespace pc::api_impl::core
