/*
 * Builds the refused and ok answers of the friend calls and posts their bodies with the context
 * and task id of the call's scope.
 */
#include "export/api_impl/frd/calls/friend_call_steps.h"

#include "compat/errcode/errcode.h"
#include "export/api_impl/core/platform_host/instance_host.h"
#include "export/api_impl/core/platform_session/friend_group_posts.h"

namespace pc::api_impl::friends {

FriendAnswer friendArgsRefused() { return std::unexpected(errcode::NewArgs()); }

nlohmann::ordered_json friendOkAnswer() { return nlohmann::ordered_json{{"ok", true}}; }

platform_session::DataResult postFriendRoute(const FriendCallScope& s, std::string_view path,
                                             const nlohmann::json& body) {
  // The local keeps the host handle for the whole post, which receives only the raw pointer.
  const auto host = core_platform_host::hostOf(s.inst);
  return platform_session::postPlatformFriend(s.ctx, host.get(), s.tId, path, body);
}

}  // namespace pc::api_impl::friends
