/*
 * Turns a group notice into a patch of the fields it names. groupInfoPatchFromNotifyPayload only
 * reads the payload; buildGroupInfoPatchFromNotifyPayload calls it and may then prepare the
 * provider cache, without altering the patch.
 */
#include "export/api_impl/media/avatar/group_info_patch.h"

#include "export/api_impl/conv/item/conv_aggregate.h"
#include "export/api_impl/core/platform_host/instance_host.h"
#include "export/api_impl/core/platform_json/readers.h"
#include "export/api_impl/core/platform_session/base/access_token.h"
#include "export/api_impl/media/object_providers/provider_cache.h"

namespace pc::api_impl::avatar {

std::optional<nlohmann::json> groupInfoPatchFromNotifyPayload(const nlohmann::json& payload) {
  if (!payload.is_object() || payload.empty()) return std::nullopt;
  nlohmann::json patch = nlohmann::json::object();
  for (const char* key : {"groupName", "introduction"}) {
    // An empty value is left out, so a patch never clears a field: "groupName" of "Team" with an
    // empty "introduction" gives only the name.
    if (std::string value = platform_json::mapString(payload, {key}); !value.empty()) patch[key] = value;
  }
  const vymodel::AvatarRef ref = platform_json::parseAvatarObjectFromPlatformRaw(payload);
  if (!ref.IsEmpty()) patch["avatar"] = nlohmann::json(conv_item::avatarRefToMap(ref));
  // A payload with only other keys ends here, so callers never receive an empty patch object.
  if (patch.empty()) return std::nullopt;
  return patch;
}

std::optional<nlohmann::json> buildGroupInfoPatchFromNotifyPayload(const ccontext::ContextPtr& ctx,
                                                                   const core::CoreInstancePtr& inst,
                                                                   const nlohmann::json& payload) {
  auto patch = groupInfoPatchFromNotifyPayload(payload);
  // The instance is tested before hostOf uses it, and the token is looked up only for a patch with
  // an avatar.
  if (patch && patch->contains("avatar") && inst &&
      !platform_session::liveAccessToken(core_platform_host::hostOf(inst).get()).empty()) {
    (void)object_providers::ensureProviderCache(ctx, inst, "group_platform_notify");
  }
  return patch;
}

}  // namespace pc::api_impl::avatar
