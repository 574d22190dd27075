/*
 * Generates the Core methods for the account-change operations from the shared name list. Each one
 * runs the installed body of the same name, or the DefaultCore method when that body is empty.
 */
#include "export/api_impl/core/instance/account_change_calls.h"

#include <utility>

#include "export/api_impl/core/instance/core.h"
#include "export/api_impl/core/instance/installed_calls.h"

namespace pc::api_impl::core {

void SetAccountChangeCalls(AccountChangeCalls calls) { InstalledCalls<AccountChangeCalls>::Set(std::move(calls)); }

// One name serves as the Core method, the member of the call set and the DefaultCore method, so a
// name added to the list must exist in both classes or this does not compile.
#define PC_ACCOUNT_CHANGE_FORWARD(name)                                                                        \
  void Core::name(const std::string& params, const std::string& operationId, api_intf::RltCallbackPtr callback) { \
    if (auto fn = InstalledCalls<AccountChangeCalls>::Get().name) {                                           \
      return fn(*this, params, operationId, std::move(callback));                                              \
    }                                                                                                          \
    DefaultCore::name(params, operationId, std::move(callback));                                               \
  }
PC_ACCOUNT_CHANGE_CALL_NAMES(PC_ACCOUNT_CHANGE_FORWARD)
#undef PC_ACCOUNT_CHANGE_FORWARD

}  // namespace pc::api_impl::core
