// Puts the media store behind the send road's and the message mapping's media steps.
#pragma once

namespace pc::api_impl::media_cas_import {

void Install();

}  // namespace pc::api_impl::media_cas_import
