// The access token of an instance's slot, read from the session store on every use so that a
// refreshed token is seen by the next call without any hand-over.
#pragma once

#include <string>

#include "export/api_impl/core/platform_session/base/session_host.h"

namespace pc::api_impl::platform_session {

// The stored access token of (selected node, token account); "" on any store failure.
std::string currentAccessToken(const PlatformSessionHost* host);
// Trimmed currentAccessToken; "" without an instance. Empty means not signed in.
std::string liveAccessToken(const PlatformSessionHost* host);

}  // namespace pc::api_impl::platform_session
