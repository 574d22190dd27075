// Installs the two context-menu calls into the call interface.
#pragma once

namespace pc::api_impl::operate_menu {

void Install();

}  // namespace pc::api_impl::operate_menu
