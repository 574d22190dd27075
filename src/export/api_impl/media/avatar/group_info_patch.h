// The group info patch a group notice carries: the new name, introduction and avatar reference of
// the group, in the form the local group conversation takes ({"groupName", "introduction",
// "avatar": {"providerId", "objectKey", "objectId"}}, each member only when known).
#pragma once

#include <optional>

#include <nlohmann/json.hpp>

#include "export/api_impl/core/instance/core_instance.h"
#include "pkg/ccontext/context.h"

namespace pc::api_impl::avatar {

// The patch of the payload; none for a payload that is empty, no object, or names nothing.
// `groupName` and `introduction` when their text form is not blank; `avatar` when the payload
// names both a provider id and an object key (own keys, nested avatar objects or a `groupAvatar` text).
std::optional<nlohmann::json> groupInfoPatchFromNotifyPayload(const nlohmann::json& payload);

// The same; a patch with an avatar first makes sure the node's storage providers are known (when
// a token is live), so that the avatar can be fetched later. A failure there changes nothing.
std::optional<nlohmann::json> buildGroupInfoPatchFromNotifyPayload(const ccontext::ContextPtr& ctx,
                                                                   const core::CoreInstancePtr& inst,
                                                                   const nlohmann::json& payload);

}  // namespace pc::api_impl::avatar
