// Installs the trusted-device calls into the call interface (the library's wiring does at load).
#pragma once

namespace pc::api_impl::account_security {

void InstallAccountSecurityCalls();

}  // namespace pc::api_impl::account_security
