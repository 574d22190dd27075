/*
 * Sends one authenticated JSON POST by looking up the instance's platform session host and handing
 * it to the shared request routine, which refreshes the token.
 */
#include "export/api_impl/core/platform_host/platform_post.h"

#include "export/api_impl/core/platform_host/instance_host.h"

namespace pc::api_impl::core_platform_host {

platform_session::DataResult platformPostAuthJSON(const ccontext::ContextPtr& ctx, const core::CoreInstancePtr& inst,
                                                  std::string_view operationId, std::string_view path,
                                                  const nlohmann::json& body) {
  // Held in a local so the host outlives the raw pointer passed on.
  auto host = hostOf(inst);
  return platform_session::doPlatformAuthWithRefresh(ctx, host.get(), operationId, "POST", path, body);
}

}  // namespace pc::api_impl::core_platform_host
