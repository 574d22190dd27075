/*
 * Routes three system calls to handlers kept in one installed table and falls back to DefaultCore
 * when the table has no handler for a call. The table is looked up anew on each call, so handlers
 * installed later serve the calls that follow.
 */
#include "export/api_impl/core/system_calls.h"

#include <utility>

#include "export/api_impl/core/core.h"
#include "export/api_impl/core/installed_calls.h"

namespace pc::api_impl::core {

void SetSystemCalls(const SystemCalls& calls) { InstalledCalls<SystemCalls>::Set(calls); }

void Core::SystemVersionGreater(const std::string& params, const std::string& operationId,
                                api_intf::RltCallbackPtr callback) {
  // A set handler takes over the whole call: the default does not run after it, so answering the
  // callback is left to the handler.
  if (auto fn = InstalledCalls<SystemCalls>::Get().systemVersionGreater) return fn(this, params, operationId, callback);
  DefaultCore::SystemVersionGreater(params, operationId, std::move(callback));
}

void Core::SystemVersionGreaterEqual(const std::string& params, const std::string& operationId,
                                     api_intf::RltCallbackPtr callback) {
  if (auto fn = InstalledCalls<SystemCalls>::Get().systemVersionGreaterEqual) {
    return fn(this, params, operationId, callback);
  }
  DefaultCore::SystemVersionGreaterEqual(params, operationId, std::move(callback));
}

std::string Core::TimeFormatSync(const std::string& params, const std::string& operationId) {
  if (auto fn = InstalledCalls<SystemCalls>::Get().timeFormat) return fn(this, params, operationId);
  return DefaultCore::TimeFormatSync(params, operationId);
}

}  // namespace pc::api_impl::core
