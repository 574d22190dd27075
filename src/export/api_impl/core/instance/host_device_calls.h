// The host-directed requests and the account, device and friend calls are built in two areas above
// this package (they need the guards, the platform session and the object-store client); each
// installs its bodies here when the library loads. A call without a body keeps its default answer.
#pragma once

#include <functional>
#include <string>

#include "export/api_impl/core/instance/host_device_call_names.h"
#include "export/api_intf/rlt_callback.h"

namespace pc::api_impl::core {

class Core;

struct HostDeviceCalls {
  using Body = std::function<void(Core&, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb)>;
  using SyncBody = std::function<std::string(Core&, const std::string& params, const std::string& tId)>;
#define PC_HOST_DEVICE_MEMBER(name) Body name;
  PC_HOST_DEVICE_CALL_NAMES(PC_HOST_DEVICE_MEMBER)
#undef PC_HOST_DEVICE_MEMBER
#define PC_HOST_DEVICE_SYNC_MEMBER(name) SyncBody name;
  PC_HOST_DEVICE_SYNC_CALL_NAMES(PC_HOST_DEVICE_SYNC_MEMBER)
#undef PC_HOST_DEVICE_SYNC_MEMBER
};
// Replaces only the members that are set: two areas install here, and neither may undo the other.
void SetHostDeviceCalls(const HostDeviceCalls& calls);

}  // namespace pc::api_impl::core
