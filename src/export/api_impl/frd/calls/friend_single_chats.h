// The single chat with each friend follows the friendship: a live friend's chat exists, is active
// and has the friend's face when it has none of its own; an ended friendship marks the chat
// waiting for deletion or wipes it. Every step logs its failure and goes on; nothing reaches the
// host, and without a signed-in engine's conversation module the steps do nothing.
#pragma once

#include <string_view>
#include <vector>

#include "export/api_impl/frd/calls/friend_memory.h"
#include "pkg/ccontext/context.h"

namespace pc::api_impl::friends {

inline constexpr int32_t kSingleChat = 100;
inline constexpr int32_t kSingleChatLive = 0;
inline constexpr int32_t kSingleChatWaitDelete = 2;

// The peer's chat set active, made when missing (from the server) and shown again. A null context
// becomes one of "friend_conv_refresh".
void refreshFolderConvAfterFriendAdded(CoreInstance& inst, const ccontext::ContextPtr& ctx, std::string_view tId,
                                       std::string_view peerAccountId);
// refreshFolderConvAfterFriendAdded for every live row, in page order.
void restoreC2CConvAfterFriendPull(CoreInstance& inst, const ccontext::ContextPtr& ctx,
                                   const std::vector<FriendPullRow>& rows);
// A live row's stored chat without an avatar takes the row's avatar (and, without a shown name, the
// row's remark or nickname) through the conversation event queue, and is shown again.
void backfillC2CConvAvatarsFromFriendPull(CoreInstance& inst, const ccontext::ContextPtr& ctx, std::string_view tId,
                                          const std::vector<FriendPullRow>& rows);
// Status 2 on the peer's chat, shown again.
void markLocalC2CWaitDelete(CoreInstance& inst, std::string_view peerAccountId);
// The chat closed when open, its messages removed and its row reset, and taken off the folder
// pages even when the local wipe failed.
void wipeLocalC2CAfterFriendDeleted(CoreInstance& inst, std::string_view peerAccountId);

}  // namespace pc::api_impl::friends
