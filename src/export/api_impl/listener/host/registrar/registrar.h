// Installs the host listener's exports and the release of held events (the library's wiring does at
// load; a test library that links the listener for its parts does it itself).
#pragma once

namespace pc::api_impl::listener_registrar {

void Install();

}  // namespace pc::api_impl::listener_registrar
