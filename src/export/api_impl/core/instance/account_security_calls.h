// The trusted-device calls of the call interface are built in the account-security area, which
// needs the guards and the platform session and so sits above this package; it installs its bodies
// here when the library loads. Until then the calls keep their default answers.
#pragma once

#include <functional>
#include <string>

#include "export/api_intf/rlt_callback.h"

namespace pc::api_impl::core {

class Core;

struct AccountSecurityCalls {
  using AsyncCall =
      std::function<void(Core&, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb)>;
  AsyncCall getTrustDevice;
  AsyncCall getLongTermDevice;
  AsyncCall removeTrustedDevice;  // also KickOutAccountDevice
};
void SetAccountSecurityCalls(AccountSecurityCalls calls);

}  // namespace pc::api_impl::core
