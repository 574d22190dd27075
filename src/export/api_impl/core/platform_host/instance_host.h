// A core instance seen as the platform session's host: the slot, endpoints, space, account cache,
// engine and session-ending operations the token and session code needs, mapped onto the instance.
#pragma once

#include <memory>

#include "export/api_impl/core/instance/core.h"
#include "export/api_impl/core/platform_session/base/session_host.h"

namespace pc::api_impl::core_platform_host {

// The host of an instance: one object per instance for its whole life, so the slot's refresh gate
// and the background read-loop restart see the same host. It holds the instance weakly; once the
// instance is gone every answer is empty and every action does nothing. Null for no instance.
platform_session::PlatformSessionHostPtr hostOf(const core::CoreInstancePtr& inst);
// The host of the core's instance; null without core or instance.
platform_session::PlatformSessionHostPtr hostOfCore(const core::Core* core);

}  // namespace pc::api_impl::core_platform_host
