/*
 * Lets separate areas each install some of the app calls and forwards the matching Core operations
 * to them, or to DefaultCore while a pointer is null.
 */
#include "export/api_impl/core/instance/app_calls.h"

#include <utility>

#include "export/api_impl/core/instance/core.h"
#include "export/api_impl/core/instance/installed_calls.h"

namespace pc::api_impl::core {
namespace {

AppCalls installedAppCalls() { return InstalledCalls<AppCalls>::Get(); }

}  // namespace

void SetAppCalls(const AppCalls& calls) {
  // Two areas install here (app version, push registration); neither may undo the other.
  AppCalls merged = installedAppCalls();
  // A null member means "leave as is": installing only pushRegIdRegister keeps an earlier
  // appGetLastVersion. For the same reason a body can be replaced through this function but not
  // cleared.
  if (calls.appGetLastVersion) merged.appGetLastVersion = calls.appGetLastVersion;
  if (calls.appAckUpdatePrompt) merged.appAckUpdatePrompt = calls.appAckUpdatePrompt;
  if (calls.pushRegIdRegister) merged.pushRegIdRegister = calls.pushRegIdRegister;
  if (calls.pushRegIdUnregister) merged.pushRegIdUnregister = calls.pushRegIdUnregister;
  InstalledCalls<AppCalls>::Set(merged);
}

// The bodies are plain function pointers that borrow the callback by const reference, so one that
// answers after returning has to keep its own copy of it.
#define PC_INSTALLED_APP_CALL(Method, member)                                                                        \
  void Core::Method(const std::string& params, const std::string& operationId, api_intf::RltCallbackPtr callback) { \
    if (auto fn = installedAppCalls().member) return fn(this, params, operationId, callback);                       \
    DefaultCore::Method(params, operationId, std::move(callback));                                                  \
  }
PC_INSTALLED_APP_CALL(AppGetLastVersion, appGetLastVersion)
PC_INSTALLED_APP_CALL(AppAckUpdatePrompt, appAckUpdatePrompt)
PC_INSTALLED_APP_CALL(PushRegIdRegister, pushRegIdRegister)
PC_INSTALLED_APP_CALL(PushRegIdUnregister, pushRegIdUnregister)
#undef PC_INSTALLED_APP_CALL

}  // namespace pc::api_impl::core
