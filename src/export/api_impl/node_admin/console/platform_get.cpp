/*
 * Sends a platform GET through the host of the given instance and returns the session's result,
 * data or error, unchanged to the caller.
 */
#include "export/api_impl/node_admin/console/platform_get.h"

#include "export/api_impl/core/platform_host/instance_host.h"

namespace pc::api_impl::admin_impl {

platform_session::DataResult getPlatformJSON(const ccontext::ContextPtr& ctx, const core::CoreInstancePtr& inst,
                                             std::string_view operationId, std::string_view path) {
  auto host = core_platform_host::hostOf(inst);
  return platform_session::doPlatformAuthWithRefresh(ctx, host.get(), operationId, "GET", path);
}

}  // namespace pc::api_impl::admin_impl
