// Makes the element calls and the send road reach this area: the element download task, the
// object references of an element, the trust of a local path, and the recording of imported paths.
// Called once at load by the library's wiring; tests that link the package call it themselves.
#pragma once

namespace pc::api_impl::msg_elem_download {

void Install();

}  // namespace pc::api_impl::msg_elem_download
