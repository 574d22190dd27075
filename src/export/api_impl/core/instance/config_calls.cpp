/*
 * Answers the synchronous configuration operations of Core by calling an installed function
 * pointer and returning its text, or the DefaultCore text when the pointer is null.
 */
#include "export/api_impl/core/instance/config_calls.h"

#include "export/api_impl/core/instance/core.h"
#include "export/api_impl/core/instance/installed_calls.h"

namespace pc::api_impl::core {

// The set is replaced as a whole: a pointer left null here drops one installed earlier.
void SetConfigCalls(const ConfigCalls& calls) { InstalledCalls<ConfigCalls>::Set(calls); }

// These calls have no callback; the returned string is the whole answer, so a body has to finish
// its work before it returns.
#define PC_CONFIG_CALL_SYNC(Method, field)                                              \
  std::string Core::Method(const std::string& params, const std::string& operationId) { \
    if (auto fn = InstalledCalls<ConfigCalls>::Get().field) return fn(this, params, operationId); \
    return DefaultCore::Method(params, operationId);                                    \
  }

PC_CONFIG_CALL_SYNC(GetSysConfigStrByKeySync, getSysConfigStrByKey)
PC_CONFIG_CALL_SYNC(GetRemoteConfigBoolByKeySync, getRemoteConfigBoolByKey)
PC_CONFIG_CALL_SYNC(GetRemoteConfigStrByKeySync, getRemoteConfigStrByKey)
PC_CONFIG_CALL_SYNC(KvstGetSync, kvstGet)
PC_CONFIG_CALL_SYNC(KvstPutSync, kvstPut)
PC_CONFIG_CALL_SYNC(GetUrlRegExpStringSync, getUrlRegExpString)
PC_CONFIG_CALL_SYNC(GetSupportLanguagesSync, getSupportLanguages)
PC_CONFIG_CALL_SYNC(GetAdjustedNowUnixMilliSync, getAdjustedNowUnixMilli)
PC_CONFIG_CALL_SYNC(SetupTimeZoneSync, setupTimeZone)

#undef PC_CONFIG_CALL_SYNC

}  // namespace pc::api_impl::core
