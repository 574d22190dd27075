// Makes the core's ObjectDownloadLocal answer with this area's body. Called once at load by the
// library's wiring; tests that link the package statically call it themselves.
#pragma once

namespace pc::api_impl::object_local_download {

void Install();

}  // namespace pc::api_impl::object_local_download
