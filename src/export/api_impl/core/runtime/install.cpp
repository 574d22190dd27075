/*
 * Hands the runtime's functions to setters of the core, platform-host and startup areas, which
 * reach the engine through them from then on. The two notice handlers look up the instance's
 * bridge at call time, and the two watermark handlers forward to this namespace, the load one
 * converting the result type on the way. Install itself touches no core or engine.
 */
#include "export/api_impl/core/runtime/install.h"

#include "export/api_impl/core/instance/account_seams.h"
#include "export/api_impl/core/instance/engine_session.h"
#include "export/api_impl/core/platform_host/seams.h"
#include "export/api_impl/core/runtime/engine_access.h"
#include "export/api_impl/core/runtime/life_cycle.h"
#include "export/api_impl/core/runtime/listener_bridge.h"
#include "export/api_impl/core/runtime/ombrix_runtime.h"
#include "export/api_impl/core/runtime/sync_watermark.h"
#include "export/api_impl/core/startup/neighbours.h"

namespace pc::api_impl::engine_runtime {
namespace {

// Copies the shared pointer under the instance's shared lock, so the bridge stays alive for the
// whole notice and the lock is no longer held while the notice runs. The result is null while the
// instance has no bridge, and the handlers then drop the notice.
std::shared_ptr<core::listenerBridge> bridgeOf(core::CoreInstance& inst) {
  std::shared_lock lock(inst.mu);
  return inst.bridge;
}

}  // namespace

void Install() {
  core::SetEngineRuntime({&loginOmbrix, &logoutOmbrixLocal});
  core_platform_host::SetListenerBridgeHandlers({
      [](core::CoreInstance& inst, const std::string& text) {
        if (auto b = bridgeOf(inst)) b->notifyKickedOffline(text);
      },
      [](core::CoreInstance& inst, const std::string& text) {
        if (auto b = bridgeOf(inst)) b->notifyTokenSessionInvalid(text);
      },
  });
  core_platform_host::SetEngineConnControl({&engineLongConnDisConn, &engineLongConnEnsureReadPump});
  startup::SetLifeCycleApplier(&applyAppLifeCycleOnCore);
  startup::SetHangupTimerSync(&syncBackgroundHangupTimer);
  startup::SetNetStatusDispatcher(&dispatchAppNetStatusToCores);
  core::SetLoadSelfAccountVer([](core::CoreInstance& inst, const std::string& accountId) {
    // Qualified: the core's seam of the same name would otherwise be chosen and call itself.
    auto v = engine_runtime::loadSelfAccountVer(inst, accountId);
    return core::SelfAccountVer{v.found, v.version};
  });
  core::SetSaveSelfAccountVer([](core::CoreInstance& inst, const std::string& accountId, int64_t version) {
    engine_runtime::saveSelfAccountVer(inst, accountId, version);
  });
}

}  // namespace pc::api_impl::engine_runtime
