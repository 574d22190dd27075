// The authenticated GET of the platform API: no body; the platform session adds the current
// space as the "spaceId" query parameter when the path carries none.
#pragma once

#include <string_view>

#include "export/api_impl/core/instance/core_instance.h"
#include "export/api_impl/core/platform_session/platform_session.h"
#include "pkg/ccontext/context.h"

namespace pc::api_impl::admin_impl {

// The answer's data as raw JSON ("" when it had none), or the error (50103 without an instance).
platform_session::DataResult getPlatformJSON(const ccontext::ContextPtr& ctx, const core::CoreInstancePtr& inst,
                                             std::string_view operationId, std::string_view path);

}  // namespace pc::api_impl::admin_impl
