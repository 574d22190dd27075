// Makes the core's announcement, robot, invitation-code and copy calls of groups answer with this
// area's bodies. Called once at load by the library's wiring; tests that link the package
// statically call it themselves.
#pragma once

namespace pc::api_impl::group_extra_calls {

void Install();

}  // namespace pc::api_impl::group_extra_calls
