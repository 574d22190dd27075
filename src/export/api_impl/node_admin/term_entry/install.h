// Installs the term-entry area: the snapshot call of the core, the last link of the platform-notice
// chain and the watermark's term-entry sync. Called once at load by the library's wiring; tests that
// link the package statically call it themselves.
#pragma once

namespace pc::api_impl::term_entry {

void Install();

}  // namespace pc::api_impl::term_entry
