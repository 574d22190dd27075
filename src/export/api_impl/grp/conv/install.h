// Gives the engine runtime's listener bridge the dismissal of a group conversation. Called once at
// load by the library's wiring; tests that link the package statically call it themselves.
#pragma once

namespace pc::api_impl::group_conv {

void Install();

}  // namespace pc::api_impl::group_conv
