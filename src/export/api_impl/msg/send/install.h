// Makes the core's message calls answer with this area's bodies and gives the engine runtime the
// message mapping (with the stored prompts) and the changed-message events. Called once at load by
// the library's wiring; tests that link the package statically call it themselves.
#pragma once

namespace pc::api_impl::msg_send {

void Install();

}  // namespace pc::api_impl::msg_send
