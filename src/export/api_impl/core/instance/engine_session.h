// The engine sign-in and local sign-out of a core, as the manager and the session restore use
// them. The messaging-engine runtime installs the full forms (data directory, configuration,
// listener bridge) when the library loads; until then a minimal form keeps the engine status and
// the sign-in marks.
#pragma once

#include <string>
#include <string_view>

#include "export/api_impl/core/instance/core.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::core {

// Signs the engine in for the account with the access token; marks the engine initialised.
errs::Error loginOmbrix(const Core* core, const std::string& accountId, const std::string& accessToken,
                        std::string_view operationId);
// Local sign-out (nothing sent to the server). A signed-in engine is signed out; when that fails
// the failure is logged and returned and the instance is left as it was. Otherwise the signed-in
// mark is cleared and the account forgotten (the engine's configured mark is cleared only when the
// engine was signed out), so the instance no longer answers that its session is active.
errs::Error logoutOmbrixLocal(const Core* core, std::string_view operationId);

struct EngineRuntime {
  errs::Error (*login)(const CoreInstancePtr& inst, const std::string& accountId, const std::string& accessToken,
                       std::string_view operationId) = nullptr;
  errs::Error (*logout)(CoreInstance* inst, std::string_view operationId) = nullptr;
};
// Both set, or both null to restore the minimal form.
void SetEngineRuntime(EngineRuntime runtime);

}  // namespace pc::api_impl::core
