// The app-version and push-registration calls of the call interface are built in their areas,
// which need the guards, the manager and the session store and so sit above this package; they
// install their bodies here when the library loads. Until then the calls keep their default answers.
#pragma once

#include <string>

#include "export/api_intf/rlt_callback.h"

namespace pc::api_impl::core {

class Core;

struct AppCalls {
  using Async = void (*)(const Core* core, const std::string& params, const std::string& tId,
                         const api_intf::RltCallbackPtr& cb);
  Async appGetLastVersion = nullptr;
  Async appAckUpdatePrompt = nullptr;
  Async pushRegIdRegister = nullptr;
  Async pushRegIdUnregister = nullptr;
};
// Replaces only the members that are set.
void SetAppCalls(const AppCalls& calls);

}  // namespace pc::api_impl::core
