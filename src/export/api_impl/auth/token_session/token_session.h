// The signed-in state of an instance as far as its tokens go: deciding whether a token failure is
// cured by a refresh or means the session is over, and ending it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "export/api_impl/core/platform_session/base/session_host.h"
#include "export/api_impl/core/platform_session/base/token_codes.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::token_session {

using platform_session::PlatformSessionHost;
using platform_session::extractTokenBizCode;
using platform_session::isOmbrixTokenError;
using platform_session::refreshCredentialDeadCode;

// "" for a blank text and for the engine's stock kicked-offline texts; else the trimmed text.
std::string kickedOfflineUserText(std::string_view text);

// The innermost coded error's code and trimmed message; 1501 with the error's text otherwise.
platform_session::TokenBizCode ombrixTokenCodeFromError(const errs::Error& err);

// Reaction to a messaging-engine failure: 1506 ends the session (outside the re-login window);
// other token codes refresh and end the session only when the refresh credential is dead.
void handleOmbrixTokenError(PlatformSessionHost* host, const errs::Error& err);
// Reaction to a platform failure: an HTTPError with code 1501-1507 ends the session.
void handlePlatformHTTPErrorOn(PlatformSessionHost* host, const errs::Error& err);
// Ends the session: the slot's tokens are dropped and its generation moves on, so neither a later
// call nor a refresh still in flight can use the dead session; then the listener bridge (or, without
// one, the instance itself) signs the engine out and tells the host.
void invalidateOmbrixTokenSession(PlatformSessionHost* host, int32_t code, std::string_view text);

}  // namespace pc::api_impl::token_session
