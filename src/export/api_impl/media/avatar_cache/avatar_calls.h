// The host's avatar calls: GetAvatar answers the path of a local JPEG or PNG file for an avatar
// reference (downloading it once when needed); GetLocalAvatarSync answers only the path already
// known. Both need an instance, not a signed-in session.
#pragma once

#include <string>

#include "export/api_impl/core/instance/core.h"
#include "export/api_intf/rlt_callback.h"
#include "tools/jsonx/jsonx.h"

namespace pc::api_impl::avatar_cache {

struct avatarObjectParam {
  std::string providerId;
  std::string objectKey;
  PC_JSONX_FIELDS(avatarObjectParam, PC_JX(providerId), PC_JX(objectKey))
};

void GetAvatar(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb);
std::string GetLocalAvatarSync(core::Core& c, const std::string& params, const std::string& tId);

}  // namespace pc::api_impl::avatar_cache
