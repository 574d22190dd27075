// Installs the provider cache where the account code warms it (the own account's avatar and the
// member faces). Called once at load by the library's wiring; tests that link the package
// statically call it themselves.
#pragma once

namespace pc::api_impl::object_providers {

void Install();

}  // namespace pc::api_impl::object_providers
