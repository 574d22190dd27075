// Engine constants: conversation types, message origins and kinds, message states, and the
// identifiers of the special conversations.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pc::constant {

// Conversation (session) types.
inline constexpr int32_t SingleChatType = 100;
inline constexpr int32_t GroupChatType = 101;
inline constexpr int32_t MemosChatType = 200;
inline constexpr int32_t NotificationChatType = 201;
inline constexpr int32_t SharedBroadcastChatType = 202;
inline constexpr int32_t SelfCmdSyncChatType = 999;

// Fixed conversation keys of the special conversations.
inline constexpr std::string_view MemosConvKey = "memos";
inline constexpr std::string_view NotificationConvKey = "notification";
inline constexpr std::string_view SharedBroadcastConvKey = "announce";
inline constexpr std::string_view SelfCmdSyncConvKey = "self_cmd_sync";
// Memos are always identified in this space.
inline constexpr std::string_view MainSpaceId = "main";

// MsgFrom.
inline constexpr int32_t UserMsgType = 100;
inline constexpr int32_t SysMsgType = 200;
// MsgKind.
inline constexpr int32_t MsgKindNormal = 0;
inline constexpr int32_t MsgKindCommand = 1;

// Message status.
inline constexpr int32_t MsgStatusSending = 1;
inline constexpr int32_t MsgStatusSendSuccess = 2;
inline constexpr int32_t MsgStatusSendFailed = 3;
inline constexpr int32_t MsgStatusHasDeleted = 4;
inline constexpr int32_t MsgStatusFiltered = 5;
inline constexpr int32_t MsgStatusRevokedBySender = 6;
inline constexpr int32_t MsgStatusRevokedByOther = 7;

// The conversation identifier of (space, peer, key, type): for groups and announcements the key
// and the type; otherwise the byte-wise smaller and larger of peer and key, then the type. A
// space that is not blank is put in front with "|".
std::string ConvUniqueId(std::string_view space, std::string_view peer, std::string_view key, int32_t convType);

std::string MemosConversationID(std::string_view space, std::string_view peer);
std::string SystemNotifyConversationID(std::string_view space, std::string_view peer);
std::string SelfCmdSyncConversationID(std::string_view space, std::string_view peer);
std::string SharedBroadcastConversationID(std::string_view space);
// The special conversation of that type (200, 201, 202, 999); empty for any other type.
std::string SpecialConversationID(std::string_view space, int32_t convType, std::string_view peer);

// White space trimmed from both ends.
std::string TrimSpace(std::string_view s);

}  // namespace pc::constant
