// Makes the core's complaint calls and ObjectUploadLocal answer with this area's bodies. Called once
// at load by the library's wiring; tests that link the package statically call it themselves.
#pragma once

namespace pc::api_impl::complaint {

void Install();

}  // namespace pc::api_impl::complaint
