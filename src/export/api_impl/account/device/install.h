// Installs the account, device and friend calls into the call interface (done at load; tests that
// link the package without the library call it again).
#pragma once

namespace pc::api_impl::account_device {

void InstallAccountDeviceCalls();

}  // namespace pc::api_impl::account_device
