// Installs the system calls into the call interface. Called once at load by the library's wiring;
// tests that link the package without the library call it themselves.
#pragma once

namespace pc::api_impl::system_calls {

void InstallSystemCalls();

}  // namespace pc::api_impl::system_calls
