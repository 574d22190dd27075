/*
 * Installs and forwards the host, account and device operations, in two shapes: calls that answer
 * through a callback and calls that return a string. Both shapes share one installed set, into
 * which the setter merges, and each falls back to its default answer when no body is set.
 */
#include "export/api_impl/core/instance/host_device_calls.h"

#include <utility>

#include "export/api_impl/core/instance/core.h"
#include "export/api_impl/core/instance/installed_calls.h"

namespace pc::api_impl::core {

void SetHostDeviceCalls(const HostDeviceCalls& calls) {
  HostDeviceCalls merged = InstalledCalls<HostDeviceCalls>::Get();
// Only tests and copies a member, so the same macro serves both name lists despite their different
// signatures.
#define PC_HOST_DEVICE_MERGE(name) \
  if (calls.name) merged.name = calls.name;
  PC_HOST_DEVICE_CALL_NAMES(PC_HOST_DEVICE_MERGE)
  PC_HOST_DEVICE_SYNC_CALL_NAMES(PC_HOST_DEVICE_MERGE)
#undef PC_HOST_DEVICE_MERGE
  InstalledCalls<HostDeviceCalls>::Set(std::move(merged));
}

// The callback is moved in just one of the two paths, since a found body returns before the
// default is reached.
#define PC_HOST_DEVICE_FORWARD(name)                                                                            \
  void Core::name(const std::string& params, const std::string& operationId, api_intf::RltCallbackPtr callback) { \
    if (auto fn = InstalledCalls<HostDeviceCalls>::Get().name) return fn(*this, params, operationId, std::move(callback)); \
    DefaultCore::name(params, operationId, std::move(callback));                                                \
  }
PC_HOST_DEVICE_CALL_NAMES(PC_HOST_DEVICE_FORWARD)
#undef PC_HOST_DEVICE_FORWARD

#define PC_HOST_DEVICE_SYNC_FORWARD(name)                                                  \
  std::string Core::name(const std::string& params, const std::string& operationId) {    \
    if (auto fn = InstalledCalls<HostDeviceCalls>::Get().name) return fn(*this, params, operationId); \
    return DefaultCore::name(params, operationId);                                        \
  }
PC_HOST_DEVICE_SYNC_CALL_NAMES(PC_HOST_DEVICE_SYNC_FORWARD)
#undef PC_HOST_DEVICE_SYNC_FORWARD

}  // namespace pc::api_impl::core
