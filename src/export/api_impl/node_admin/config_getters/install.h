// Installs the local configuration getters into the call interface (done at load; tests that
// link the package without the library call it again after resetting).
#pragma once

namespace pc::api_impl::config_getters {

void InstallConfigCalls();

}  // namespace pc::api_impl::config_getters
