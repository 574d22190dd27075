// Links the role-mark, space and object-provider notices into the platform notice chain, and the
// role-mark fetch into the sync watermark's role-mark step.
#pragma once

namespace pc::api_impl::space_notice {

void Install();

}  // namespace pc::api_impl::space_notice
