// Installs the host-directed requests into the call interface (done at load; tests that link the
// package without the library call it again).
#pragma once

namespace pc::api_impl::host_requests {

void InstallHostRequestCalls();

}  // namespace pc::api_impl::host_requests
