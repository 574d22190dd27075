/*
 * Forwards the avatar calls and the local object download to bodies installed from outside. Each
 * Core method looks up its body at call time, so an install takes effect from the next call, and
 * with an empty body it falls through to DefaultCore.
 */
#include "export/api_impl/core/instance/object_file_calls.h"

#include <utility>

#include "export/api_impl/core/instance/core.h"
#include "export/api_impl/core/instance/installed_calls.h"

namespace pc::api_impl::core {

void SetAvatarCalls(AvatarCalls calls) { InstalledCalls<AvatarCalls>::Set(std::move(calls)); }
void SetObjectDownloadCalls(ObjectDownloadCalls calls) { InstalledCalls<ObjectDownloadCalls>::Set(std::move(calls)); }

// The callback is moved on just one of the two paths, because the early return keeps the default
// path from running with an emptied pointer.
void Core::GetAvatar(const std::string& params, const std::string& operationId, api_intf::RltCallbackPtr callback) {
  if (auto fn = InstalledCalls<AvatarCalls>::Get().getAvatar) {
    return fn(*this, params, operationId, std::move(callback));
  }
  DefaultCore::GetAvatar(params, operationId, std::move(callback));
}

std::string Core::GetLocalAvatarSync(const std::string& params, const std::string& operationId) {
  if (auto fn = InstalledCalls<AvatarCalls>::Get().getLocalAvatarSync) return fn(*this, params, operationId);
  return DefaultCore::GetLocalAvatarSync(params, operationId);
}

void Core::ObjectDownloadLocal(const std::string& params, const std::string& operationId,
                               api_intf::RltCallbackPtr callback) {
  // This body sits in a table apart from the avatar ones, so installing either set leaves the
  // other in place.
  if (auto fn = InstalledCalls<ObjectDownloadCalls>::Get().objectDownloadLocal) {
    return fn(*this, params, operationId, std::move(callback));
  }
  DefaultCore::ObjectDownloadLocal(params, operationId, std::move(callback));
}

}  // namespace pc::api_impl::core
