// The account-change calls are built in an area above this package (they need the guards, the
// platform session and the sign-in prefill); it installs its bodies here when the library loads. A
// call without a body keeps its "not implemented" answer.
#pragma once

#include <functional>
#include <string>

#include "export/api_impl/core/instance/account_change_call_names.h"
#include "export/api_intf/rlt_callback.h"

namespace pc::api_impl::core {

class Core;

struct AccountChangeCalls {
  using Body = std::function<void(Core&, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb)>;
#define PC_ACCOUNT_CHANGE_MEMBER(name) Body name;
  PC_ACCOUNT_CHANGE_CALL_NAMES(PC_ACCOUNT_CHANGE_MEMBER)
#undef PC_ACCOUNT_CHANGE_MEMBER
};
void SetAccountChangeCalls(AccountChangeCalls calls);

}  // namespace pc::api_impl::core
