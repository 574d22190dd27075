/*
 * Forwards the system, resource and language calls to a table of plain function pointers. The
 * first three methods are written out and the rest come from two macros, one for calls that answer
 * through a callback and one for calls that return a string. In each, a null pointer leads to the
 * DefaultCore method.
 */
#include "export/api_impl/core/instance/system_calls.h"

#include <utility>

#include "export/api_impl/core/instance/core.h"
#include "export/api_impl/core/instance/installed_calls.h"

namespace pc::api_impl::core {

// Copying is enough here because the table holds nothing but pointers.
void SetSystemCalls(const SystemCalls& calls) { InstalledCalls<SystemCalls>::Set(calls); }

void Core::SystemVersionGreater(const std::string& params, const std::string& operationId,
                                api_intf::RltCallbackPtr callback) {
  // Async takes the callback by const reference, so it is passed without a move. It refers to this
  // method's parameter, as params and operationId refer to the caller's strings; a body that
  // answers after returning must keep its own copies.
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

// Takes the method and the member separately because they are not always the same word.
#define PC_SYSTEM_CALL_ASYNC(Method, field)                                                          \
  void Core::Method(const std::string& params, const std::string& operationId,                       \
                    api_intf::RltCallbackPtr callback) {                                             \
    if (auto fn = InstalledCalls<SystemCalls>::Get().field) return fn(this, params, operationId, callback); \
    DefaultCore::Method(params, operationId, std::move(callback));                                   \
  }
// The string form: the Sync suffix belongs to the method and is absent from the member, as in
// SystemGetDisplayInfosSync and systemGetDisplayInfos.
#define PC_SYSTEM_CALL_SYNC(Method, field)                                                  \
  std::string Core::Method(const std::string& params, const std::string& operationId) {     \
    if (auto fn = InstalledCalls<SystemCalls>::Get().field) return fn(this, params, operationId); \
    return DefaultCore::Method(params, operationId);                                        \
  }

// This line defines Core::SystemGetAnnounce, which runs systemGetAnnounce if set and otherwise
// DefaultCore::SystemGetAnnounce. Pairing a method with a member of the other kind would not
// compile, since the two signatures differ.
PC_SYSTEM_CALL_ASYNC(SystemGetAnnounce, systemGetAnnounce)
PC_SYSTEM_CALL_ASYNC(GetJumpUrl, getJumpUrl)
PC_SYSTEM_CALL_SYNC(SystemGetDisplayInfosSync, systemGetDisplayInfos)
PC_SYSTEM_CALL_SYNC(SystemCaptureDisplaySync, systemCaptureDisplay)
PC_SYSTEM_CALL_SYNC(SystemCheckScreenCapturePermissionSync, systemCheckScreenCapturePermission)
PC_SYSTEM_CALL_SYNC(ResGetImageDataSync, resGetImageData)
PC_SYSTEM_CALL_SYNC(ResGetThemeSync, resGetTheme)
PC_SYSTEM_CALL_SYNC(ResGetEmojiInfosSync, resGetEmojiInfos)
PC_SYSTEM_CALL_SYNC(GetLanguagePackageSync, getLanguagePackage)

#undef PC_SYSTEM_CALL_ASYNC
#undef PC_SYSTEM_CALL_SYNC

}  // namespace pc::api_impl::core
