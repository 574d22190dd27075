// The registration calls of the call interface; no exported function reaches them.
#pragma once

#include <string>

#include "export/api_impl/core/instance/core.h"
#include "export/api_intf/rlt_callback.h"

namespace pc::api_impl::push_register {

// {"regId","channel","deviceId"} (only regId is used): stores the identifier and schedules a pass;
// {"ok":false} for a blank regId. Needs only a core with an instance.
void PushRegIdRegister(const core::Core* c, const std::string& params, const std::string& tId,
                       const api_intf::RltCallbackPtr& cb);
// {"ok":true} once signed in; nothing is sent (the server keeps registrations until they expire).
void PushRegIdUnregister(const core::Core* c, const std::string& params, const std::string& tId,
                         const api_intf::RltCallbackPtr& cb);

// Installs the two calls into the call interface (the library's wiring does at load).
void InstallPushRegisterCalls();

}  // namespace pc::api_impl::push_register
