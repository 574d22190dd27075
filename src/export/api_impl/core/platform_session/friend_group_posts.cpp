/*
 * Sends friend and group requests as POSTs through doPlatformAuthWithRefresh, so both share its
 * token check, refresh and retry.
 */
#include "export/api_impl/core/platform_session/friend_group_posts.h"

namespace pc::api_impl::platform_session {

// A null host gives kCoreNotReady and a missing token kNotLoggedIn, both before anything is sent.
DataResult postPlatformFriend(const ccontext::ContextPtr& ctx, PlatformSessionHost* host,
                              std::string_view operationId, std::string_view path, const nlohmann::json& body) {
  return doPlatformAuthWithRefresh(ctx, host, operationId, "POST", path, body);
}

DataResult postPlatformGroup(const ccontext::ContextPtr& ctx, PlatformSessionHost* host,
                             std::string_view operationId, std::string_view path, const nlohmann::json& body) {
  return doPlatformAuthWithRefresh(ctx, host, operationId, "POST", path, body);
}

}  // namespace pc::api_impl::platform_session
