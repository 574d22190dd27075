// Platform-session helpers that read a core instance's own caches.
#pragma once

#include <string>

#include "compat/vymodel/group.h"
#include "export/api_impl/core/instance/core.h"

namespace pc::api_impl::platform_session {

// Overrides the friend view with the instance's relation-account cache entry of the friend: a
// non-empty cached nickname and avatar replace the view's, a cached remark fills an empty one;
// then showName = remark, else name, else the friend's id. Nothing without an entry.
void enrichShowFrdInfoFromRelation(const core::CoreInstance* inst, vymodel::ShowFrdInfo& view);

struct SelfRoleContext {
  std::string nodeId;       // trimmed selectNodeId
  std::string loginUserId;  // the engine's user, else the instance's account
  std::string accessToken;  // the slot's stored access token
};
// All empty without core or instance.
SelfRoleContext resolveSelfRoleContext(const core::Core* core);

}  // namespace pc::api_impl::platform_session
