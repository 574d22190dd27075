// Installs the friend list exports, the friend calls, the friend step of the engine's friend-added
// event and the friend link of the platform notice chain.
#pragma once

namespace pc::api_impl::friends {

void Install();

}  // namespace pc::api_impl::friends
