// Installs the account, device and friend calls into the call interface. Called once at load by the
// library's wiring; tests that link the package without the library call it themselves.
#pragma once

namespace pc::api_impl::account_device {

void InstallAccountDeviceCalls();

}  // namespace pc::api_impl::account_device
