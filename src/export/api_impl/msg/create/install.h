// Makes the core's draft and text-splitting calls answer with their bodies and gives the engine
// runtime the lookup of stored messages (revoke and delete notices, failed sends). Called once at
// load by the library's wiring; tests that link the package statically call it themselves.
#pragma once

namespace pc::api_impl::msg_create {

void Install();

}  // namespace pc::api_impl::msg_create
