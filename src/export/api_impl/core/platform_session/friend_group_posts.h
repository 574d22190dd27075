// The authenticated POSTs of the friend and group areas.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "export/api_impl/core/platform_session/platform_session.h"

namespace pc::api_impl::platform_session {

// POSTs the object through doPlatformAuthWithRefresh; the answer's data or the error.
DataResult postPlatformFriend(const ccontext::ContextPtr& ctx, PlatformSessionHost* host,
                              std::string_view operationId, std::string_view path, const nlohmann::json& body);
DataResult postPlatformGroup(const ccontext::ContextPtr& ctx, PlatformSessionHost* host,
                             std::string_view operationId, std::string_view path, const nlohmann::json& body);

}  // namespace pc::api_impl::platform_session
