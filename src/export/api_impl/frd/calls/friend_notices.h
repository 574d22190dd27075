// Friend notices of the platform (kind "friend" of the long connection's notices), handled in the
// notice's space: the friend memory of that space is refreshed, a new friend's single chat is
// brought into the folders, and an ended friendship's chat is marked or wiped as the notice says.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "export/api_impl/core/instance/core_instance.h"

namespace pc::api_impl::friends {

inline constexpr std::string_view kFriendAddedConvOp = "friend_added_conv";
// What a "friend_deleted" notice asks of the single chat.
inline constexpr int32_t kFriendConvMarkWaitDelete = 2;
inline constexpr int32_t kFriendConvWipe = 3;

// The trimmed, non-blank texts of the payload's `accountIds`; other values are passed over.
std::vector<std::string> friendNotifyAccountIds(const nlohmann::json& payload);
// The first of the notice's accounts that is not the own one, else the trimmed operator when it is
// neither blank nor the own one; "" for none.
std::string friendAddedPeerAccountId(std::string_view selfId, const nlohmann::json& payload,
                                     std::string_view operatorAccountId);

// The new friend's chat shown, then the "all" and "filter_frd" folders pulled.
void syncFolderConvAfterFriendNotify(core::CoreInstance& inst, const nlohmann::json& payload,
                                     std::string_view operatorAccountId);
// `convStatus` 2 marks the peer's chat waiting for deletion, 3 wipes it; the peer is
// `peerAccountId`, else `convId`.
void applyFriendDeletedConv(core::CoreInstance& inst, const nlohmann::json& payload);

// Claims the notices of kind "friend" whose action is a friend action (true), whatever came of them;
// anything else is left to the next handler (false).
bool tryHandleFriendPlatformNotify(const core::CoreInstancePtr& inst, std::string_view kind, std::string_view action,
                                   std::string_view spaceId, std::string_view groupId,
                                   std::string_view operatorAccountId, const nlohmann::json& payload);

}  // namespace pc::api_impl::friends
