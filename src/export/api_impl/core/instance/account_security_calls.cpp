/*
 * Forwards four trusted-device operations of Core to installable bodies: each call looks up its
 * body in InstalledCalls and runs it, or falls back to the DefaultCore method of the same name.
 */
#include "export/api_impl/core/instance/account_security_calls.h"

#include <utility>

#include "export/api_impl/core/instance/core.h"
#include "export/api_impl/core/instance/installed_calls.h"

namespace pc::api_impl::core {

// Replaces the whole set, so a member left empty in `calls` sends its operation back to the
// default answer.
void SetAccountSecurityCalls(AccountSecurityCalls calls) {
  InstalledCalls<AccountSecurityCalls>::Set(std::move(calls));
}

#define PC_INSTALLED_SECURITY_CALL(Name, member)                                                                  \
  void Core::Name(const std::string& params, const std::string& operationId, api_intf::RltCallbackPtr callback) { \
    if (auto fn = InstalledCalls<AccountSecurityCalls>::Get().member) {                                          \
      return fn(*this, params, operationId, std::move(callback));                                                 \
    }                                                                                                             \
    DefaultCore::Name(params, operationId, std::move(callback));                                                  \
  }
// AccountRemoveTrustedDevice and KickOutAccountDevice share one body, which gets the same kind of
// arguments from both and cannot tell which was called.
PC_INSTALLED_SECURITY_CALL(AccountGetTrustDevice, getTrustDevice)
PC_INSTALLED_SECURITY_CALL(AccountGetLongTermDevice, getLongTermDevice)
PC_INSTALLED_SECURITY_CALL(AccountRemoveTrustedDevice, removeTrustedDevice)
PC_INSTALLED_SECURITY_CALL(KickOutAccountDevice, removeTrustedDevice)
#undef PC_INSTALLED_SECURITY_CALL

}  // namespace pc::api_impl::core
