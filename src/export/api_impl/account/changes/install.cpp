// The account-change calls are installed into the call interface when the library loads.
#include "export/api_impl/account/changes/account_change_flows.h"

namespace pc::api_impl::account_changes {
namespace {

bool installAccountChangeCalls() {
  core::AccountChangeCalls calls;
  installChangeEmailCalls(calls);
  installChangePasswordCalls(calls);
  installDestroyCalls(calls);
  core::SetAccountChangeCalls(std::move(calls));
  return true;
}

[[maybe_unused]] const bool kAccountChangeCallsInstalled = installAccountChangeCalls();

}  // namespace
}  // namespace pc::api_impl::account_changes
