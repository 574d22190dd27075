// Installs the local configuration getters into the call interface. Called once at load by the
// library's wiring; tests that link the package without the library call it after resetting.
#pragma once

namespace pc::api_impl::config_getters {

void InstallConfigCalls();

}  // namespace pc::api_impl::config_getters
