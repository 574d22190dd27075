// Makes every administration console route of the core run through this area's frame. Called once
// at load by the library's wiring; tests that link the package statically call it themselves.
#pragma once

namespace pc::api_impl::admin_impl {

void Install();

}  // namespace pc::api_impl::admin_impl
