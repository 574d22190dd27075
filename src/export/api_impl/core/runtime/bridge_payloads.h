// The JSON work of the listener bridge: stamping spaces on payloads and messages, the payload
// maps, the deleted and revoked notices as host messages, and the small readers of group and
// friend notices.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "compat/vymodel/message.h"
#include "export/api_impl/core/instance/core_instance.h"

namespace pc::api_impl::engine_runtime {

inline constexpr int32_t kConvTypeSingle = 100;
inline constexpr int32_t kConvTypeMemos = 200;
inline constexpr int16_t kMessageStatusDeleted = 4;

// Sets `spaceId` on a JSON object payload whose `spaceId` is missing, not a text or blank; every
// other member keeps its exact text (numbers are never rounded). The payload unchanged for a blank
// space, a payload that is not an object, or a failed encoding.
std::string stampJSONSpaceId(std::string_view payload, std::string_view spaceId);
// Memos always live in "main"; other messages keep their space, else take the trimmed given one.
void ensureMessageSpaceIdFrom(vymodel::Message& message, std::string_view spaceId);
// With the instance's current space (the task's bound space, else the interface space).
void stampMessageSpaceId(const core::CoreInstance& inst, vymodel::Message& message);
// Without an instance: the calling task's bound space.
void ensureMessageSpaceId(vymodel::Message& message);
// The map's JSON text (keys in byte order); "{}" when it cannot be encoded.
std::string marshalListenerPayload(const nlohmann::json& map);
// The message's JSON text; "{}" when it cannot be encoded.
std::string marshalMessage(const vymodel::Message& message);

// A deleted-message notice as the host message with status 4: the stored message when the engine
// is signed in and has it, else a minimal record. None for an unreadable notice or one without
// message or conversation id.
std::optional<vymodel::Message> deletedPayloadToVYMessage(core::CoreInstance* inst, std::string_view json);
// A revoke notice as the stored host message; none when unreadable, incomplete, without engine
// or not found (no minimal record).
std::optional<vymodel::Message> revokedPayloadToVYMessage(core::CoreInstance* inst, std::string_view json);

// The group id of the first of groupID, groupId, GroupID; "" when none or unreadable.
std::string parseGroupIDFromOmbrixJSON(std::string_view json);
// The first non-empty operator key, then owner/creator keys; "" otherwise.
std::string parseOperatorAccountIDFromOmbrixJSON(std::string_view json);
// `status` is the number 2 (integer or floating point).
bool isGroupDismissedFromOmbrixJSON(std::string_view json);
// The trimmed `userID` of a friend record; "" when unreadable.
std::string parseLocalFriendUserID(std::string_view json);

}  // namespace pc::api_impl::engine_runtime
