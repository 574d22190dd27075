// Installs the system calls into the call interface (done at load; tests that link the package
// without the library call it again).
#pragma once

namespace pc::api_impl::system_calls {

void InstallSystemCalls();

}  // namespace pc::api_impl::system_calls
