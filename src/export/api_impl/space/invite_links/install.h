// Makes the core's invite-code, QR-address and link calls answer with this area's bodies. Called
// once at load by the library's wiring; tests that link the package statically call it themselves.
#pragma once

namespace pc::api_impl::invite_links {

void Install();

}  // namespace pc::api_impl::invite_links
