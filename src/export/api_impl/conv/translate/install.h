// Installs the translation settings calls into the core, and the settings reader of translation.
#pragma once

namespace pc::api_impl::conv_translate {

void Install();

}  // namespace pc::api_impl::conv_translate
