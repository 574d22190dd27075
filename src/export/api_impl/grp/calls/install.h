// Makes the core's group calls answer with this area's bodies and gives the engine runtime the
// group conversation steps. Called once at load by the library's wiring; tests that link the
// package statically call it themselves.
#pragma once

namespace pc::api_impl::group_calls {

void Install();

}  // namespace pc::api_impl::group_calls
