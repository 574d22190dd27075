#include "export/api_impl/core/runtime/exit_stop.h"

#include <openssl/ssl.h>

#include <cstdlib>
#include <mutex>

#include "export/api_impl/core/instance/core.h"
#include "export/api_impl/core/manager/core_manager.h"
#include "export/api_impl/core/runtime/ombrix_runtime.h"

namespace pc::api_impl::engine_runtime {
namespace {

constexpr std::string_view kExitOperationId = "process-exit";

void stopEnginesAtExit() { (void)StopRunningEnginesForExit(); }

}  // namespace

int StopRunningEnginesForExit() {
  int stopped = 0;
  for (const auto& core : core_manager::snapshotCoresUnordered()) {
    const auto inst = core ? core->Inst() : nullptr;
    if (!inst || !inst->userCtx) continue;
    if (inst->getOmbrixLoginStatus(kExitOperationId) != engine::LoginStatus::Logged) continue;
    // Engine threads still on the network at exit would use the TLS library and process-wide
    // state while they are torn down.
    if (auto err = logoutOmbrixLocal(inst.get(), kExitOperationId)) {
      inst->LogW(kExitOperationId, "", "engine stop at exit failed err=%v", err);
      continue;
    }
    ++stopped;
  }
  return stopped;
}

void RegisterEngineStopAtExit() {
  static std::once_flag once;
  std::call_once(once, [] { OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT, nullptr); });
  // Exit handlers and the destructors of process-wide objects run in reverse order of their
  // registration: registered again at each engine sign-in, the stop runs before anything made up
  // to then (the shared key-value store, the core registry) is torn down. Extra runs find no
  // running engine.
  std::atexit(&stopEnginesAtExit);
}

}  // namespace pc::api_impl::engine_runtime
