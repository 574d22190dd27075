// Makes the core's profile, member, control, application and audit calls answer with this area's
// bodies. Called once at load by the library's wiring; tests that link the package statically call
// it themselves.
#pragma once

namespace pc::api_impl::group_profile_calls {

void Install();

}  // namespace pc::api_impl::group_profile_calls
