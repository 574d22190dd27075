// Makes the core's blacklist calls answer with this area's bodies. Called once at load by the
// library's wiring; tests that link the package statically call it themselves.
#pragma once

namespace pc::api_impl::blacklist {

void Install();

}  // namespace pc::api_impl::blacklist
