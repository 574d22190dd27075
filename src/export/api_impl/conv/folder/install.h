// Installs the folder page calls into the core's call interface.
#pragma once

namespace pc::api_impl::conv_folder {

void Install();

}  // namespace pc::api_impl::conv_folder
