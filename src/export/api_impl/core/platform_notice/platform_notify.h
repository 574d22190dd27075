// The receivers of the long connection's platform notices (2006) and sync watermarks (2007) of a
// core instance, installed at every engine start of a sign-in.
#pragma once

#include <string>

#include "export/api_impl/core/instance/core_instance.h"

namespace pc::api_impl::platform_notice {

using core::CoreInstance;
using core::CoreInstancePtr;

// Installs both receivers on the engine session (nothing without one).
void registerPlatformNotifyHandler(CoreInstance& inst);

// Makes every engine start install the receivers above (the library's wiring does at load).
void Install();

// One notice, on its own task: only while the engine is signed in (or there is no engine); its
// trimmed space bound to the task for the whole call; account updates handled here, every other
// notice offered to the handler chain. Bad notices are logged and dropped.
void handlePlatformNotify(const CoreInstancePtr& inst, const std::string& payload);

}  // namespace pc::api_impl::platform_notice
