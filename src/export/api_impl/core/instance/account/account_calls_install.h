// Installs the account calls on the core and the account event road (done at load as well).
#pragma once

namespace pc::api_impl::core {

void InstallAccountCalls();

}  // namespace pc::api_impl::core
