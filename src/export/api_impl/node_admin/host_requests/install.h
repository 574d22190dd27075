// Installs the host-directed requests into the call interface. Called once at load by the library's
// wiring; tests that link the package without the library call it themselves.
#pragma once

namespace pc::api_impl::host_requests {

void InstallHostRequestCalls();

}  // namespace pc::api_impl::host_requests
