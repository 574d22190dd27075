// Installs the sync watermark receiver in place of the platform notices' logging stand-in. Called
// once at load by the library's wiring; tests that link the package statically call it themselves.
#pragma once

namespace pc::api_impl::conv_watermark {

void Install();

}  // namespace pc::api_impl::conv_watermark
