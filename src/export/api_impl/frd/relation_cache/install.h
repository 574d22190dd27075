// Fills the steps that the engine sign-in, the sync watermark and the history pages leave to the
// relation cache.
#pragma once

namespace pc::api_impl::relation_cache {

void Install();

}  // namespace pc::api_impl::relation_cache
