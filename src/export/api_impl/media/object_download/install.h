// Makes the host's download cancel reach this area's cancel registry. Called once at load by the
// library's wiring; tests that link the package statically call it themselves.
#pragma once

namespace pc::api_impl::file_object_download {

void Install();

}  // namespace pc::api_impl::file_object_download
