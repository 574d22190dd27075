// Installs the custom folder calls, the tabs and badge of the folder list, the custom pages and
// fan-out of the folder pages, the custom counts of the unread report, the watermark's folder step
// and the conversation link of the platform-notice chain.
#pragma once

namespace pc::api_impl::conv_custom_folder {

void Install();

}  // namespace pc::api_impl::conv_custom_folder
