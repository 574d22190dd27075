// Sender profiles: per group conversation and sender, the newest nickname and avatar seen on a
// message (or from a profile sync). Kept in the instance's map and in the shared key-value store
// under the node and account, so they outlive a sign-out; a newer observation always wins and the
// store never keeps an older profile than memory.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "compat/vymodel/ids.h"
#include "export/api_impl/core/instance/core_instance.h"
#include "sdk_struct/msg_struct.h"

namespace pc::api_impl::conv_sender {

inline constexpr int32_t kConvGroup = 101;

// "<space>_<conversation>_<type>_<sender>", each trimmed; a blank space is "main".
std::string convSenderProfileKey(std::string_view spaceId, std::string_view convId, int32_t convType,
                                 std::string_view senderId);
// The stored key of a profile: the node and account in front of the profile key, so accounts of
// different nodes never share profiles.
std::string convSenderProfileStoreKey(std::string_view nodeId, std::string_view accountId, std::string_view key);

// The message's space trimmed, else the space the host shows.
std::string msgSpaceIdForSender(const core::CoreInstance* inst, const sdk_struct::MsgStruct& msg);

// Learns from one group message that carries a nickname or an avatar.
void observeConvSenderFromMsg(core::CoreInstance* inst, int32_t convType, std::string_view convId,
                              const sdk_struct::MsgStruct* msg);
// Records the profile when `time` is newer than the one held; an empty nickname or avatar keeps
// the held one.
void upsertConvSenderProfile(core::CoreInstance& inst, std::string_view spaceId, std::string_view convId,
                             int32_t convType, std::string_view senderId, std::string_view nickname,
                             const vymodel::AvatarRef& avatar, int64_t time);
// A copy of the profile; none for other types than groups, blank ids, or when none is known.
std::optional<core::convSenderProfile> lookupConvSenderProfile(core::CoreInstance* inst, std::string_view spaceId,
                                                               std::string_view convId, int32_t convType,
                                                               std::string_view senderId);

// The stored profile under a stored key; none when absent or unreadable.
std::optional<core::convSenderProfile> loadConvSenderProfileKV(std::string_view storeKey);
void storeConvSenderProfileKV(std::string_view storeKey, const core::convSenderProfile* profile);

namespace detail {
// Runs after a profile is recorded in memory and before it is written to the store (tests record
// a newer profile there to see which one the store keeps). None: nothing runs.
void SetBeforeProfileStoreWrite(std::function<void()> hook);
}  // namespace detail

}  // namespace pc::api_impl::conv_sender
