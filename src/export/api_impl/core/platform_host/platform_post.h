// An authenticated JSON POST to the platform on behalf of a core instance.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "export/api_impl/core/instance/core.h"
#include "export/api_impl/core/platform_session/platform_session.h"

namespace pc::api_impl::core_platform_host {

// POSTs `body` through the instance's platform session (token refresh included): the answer's data,
// or the error (platform errors keep the server's codes).
platform_session::DataResult platformPostAuthJSON(const ccontext::ContextPtr& ctx, const core::CoreInstancePtr& inst,
                                                  std::string_view operationId, std::string_view path,
                                                  const nlohmann::json& body);

}  // namespace pc::api_impl::core_platform_host
