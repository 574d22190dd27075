// Installs the account-change calls into the call interface (the library's wiring does at load).
#pragma once

namespace pc::api_impl::account_changes {

void Install();

}  // namespace pc::api_impl::account_changes
