/*
 * Routes the two upload calls of Core to bodies installed from outside and answers with
 * DefaultCore where none is set. The body is looked up on each call, so one installed later serves
 * the next call, and installing just one leaves the other at its default.
 */
#include "export/api_impl/core/instance/upload_calls.h"

#include <utility>

#include "export/api_impl/core/instance/core.h"
#include "export/api_impl/core/instance/installed_calls.h"

namespace pc::api_impl::core {

void SetUploadCalls(UploadCalls calls) { InstalledCalls<UploadCalls>::Set(std::move(calls)); }

void Core::UploadAvatar(const std::string& params, const std::string& operationId, api_intf::RltCallbackPtr callback) {
  if (auto fn = InstalledCalls<UploadCalls>::Get().uploadAvatar) return fn(*this, params, operationId, callback);
  DefaultCore::UploadAvatar(params, operationId, std::move(callback));
}

void Core::UploadLatestLog(const std::string& params, const std::string& operationId,
                           api_intf::RltCallbackPtr callback) {
  if (auto fn = InstalledCalls<UploadCalls>::Get().uploadLatestLog) return fn(*this, params, operationId, callback);
  DefaultCore::UploadLatestLog(params, operationId, std::move(callback));
}

}  // namespace pc::api_impl::core
