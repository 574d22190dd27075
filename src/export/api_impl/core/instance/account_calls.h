// The account calls of the call interface are built in the account area, which needs the guards
// and the platform session and so sits above this package; it installs its bodies here when the
// library loads. Until then the calls keep their "not implemented" answers.
#pragma once

#include <functional>
#include <string>

#include "export/api_intf/rlt_callback.h"

namespace pc::api_impl::core {

class Core;

struct AccountCalls {
  std::function<void(Core&, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb)>
      fetchServerInfo;
  std::function<std::string(Core&, const std::string& params, const std::string& tId)> getInfoSync;
  std::function<void(Core&, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb)>
      getLocalRolePermissions;
};
void SetAccountCalls(AccountCalls calls);

}  // namespace pc::api_impl::core
