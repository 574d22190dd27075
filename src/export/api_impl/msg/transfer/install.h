// Makes the core's element transfer calls and transfer questions answer with this area's bodies.
// Called once at load by the library's wiring; tests that link the package statically call it.
#pragma once

namespace pc::api_impl::msg_transfer {

void Install();

}  // namespace pc::api_impl::msg_transfer
