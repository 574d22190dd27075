/*
 * Completes a friend view from the relation cache and gathers the ids and token that describe the
 * signed-in user. Both functions only read the core instance and return early without one.
 */
#include "export/api_impl/core/platform_session/core_bound/core_bound.h"

#include "export/api_impl/core/instance/relation_cache_reads.h"
#include "export/api_impl/core/platform_host/instance_host.h"
#include "export/api_impl/core/platform_session/base/access_token.h"

namespace pc::api_impl::platform_session {

void enrichShowFrdInfoFromRelation(const core::CoreInstance* inst, vymodel::ShowFrdInfo& view) {
  if (!inst) return;
  const auto found = core::relationAccount(*inst, view.accountFriendId);
  if (!found) return;
  const core::relationAccountCache& cached = *found;
  if (!cached.accountNick.empty()) view.accountFriendName = cached.accountNick;
  if (!cached.accountAvatar.IsEmpty()) view.accountFriendAvatar = cached.accountAvatar;
  // The view's own remark wins here, unlike the nickname above. This must precede the showName
  // choice: nickname "Bob" with a cached remark "Boss" shows "Boss".
  if (view.remark.empty()) view.remark = cached.remark;
  if (!view.remark.empty()) view.showName = view.remark;
  else if (!view.accountFriendName.empty()) view.showName = view.accountFriendName;
  else view.showName = view.accountFriendId;
}

SelfRoleContext resolveSelfRoleContext(const core::Core* core) {
  const core::CoreInstance* inst = core::InstOf(core);
  if (!inst) return {};
  SelfRoleContext out;
  out.nodeId = inst->selectNodeId();
  out.loginUserId = inst->loginUserID();
  // The temporary host lives until this statement ends, so the raw pointer stays valid during the
  // call.
  out.accessToken = currentAccessToken(core_platform_host::hostOfCore(core).get());
  return out;
}

}  // namespace pc::api_impl::platform_session
