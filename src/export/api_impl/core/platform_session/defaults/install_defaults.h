// Start-up wiring of the platform session and session persistence to their neighbours (node list,
// signed-in nodes event, slot events). Called once by start-up before the first sign-in.
#pragma once

namespace pc::api_impl::platform_session {

void InstallDefaults();

}  // namespace pc::api_impl::platform_session
