// The account-change calls, installed into the call interface by the library's wiring.
#include "export/api_impl/account/changes/install.h"

#include "export/api_impl/account/changes/account_change_flows.h"

namespace pc::api_impl::account_changes {

void Install() {
  core::AccountChangeCalls calls;
  installChangeEmailCalls(calls);
  installChangePasswordCalls(calls);
  installDestroyCalls(calls);
  core::SetAccountChangeCalls(std::move(calls));
}

}  // namespace pc::api_impl::account_changes
