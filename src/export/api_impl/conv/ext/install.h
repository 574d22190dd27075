// Installs the conversation settings calls into the core.
#pragma once

namespace pc::api_impl::conv_ext {

void Install();

}  // namespace pc::api_impl::conv_ext
