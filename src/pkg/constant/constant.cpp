/*
 * Builds conversation identifiers as text. The special-conversation helpers supply a fixed key and
 * type to ConvUniqueId, which lays out the parts; SpecialConversationID picks the helper by type.
 */
#include "pkg/constant/constant.h"

#include "tools/text/text.h"

namespace pc::constant {

std::string TrimSpace(std::string_view s) { return text::Trimmed(s); }

std::string ConvUniqueId(std::string_view space, std::string_view peer, std::string_view key, int32_t convType) {
  std::string body;
  // The peer plays no part here, so all members share one identifier: key "g1" with type 101 gives
  // "g1_101".
  if (convType == GroupChatType || convType == SharedBroadcastChatType) {
    body = std::string(key) + "_" + std::to_string(convType);
  } else {
    // Sorting makes the result the same from either side: "a" and "b" with type 100 give "a_b_100"
    // whichever is passed as peer.
    auto [lo, hi] = peer < key ? std::pair{peer, key} : std::pair{key, peer};
    body = std::string(lo) + "_" + std::string(hi) + "_" + std::to_string(convType);
  }
  std::string s = TrimSpace(space);
  return s.empty() ? body : s + "|" + body;
}

std::string MemosConversationID(std::string_view space, std::string_view peer) {
  // Space "main" and peer "u7" give "main|memos_u7_200", as "memos" sorts before "u7".
  return ConvUniqueId(TrimSpace(space), TrimSpace(peer), MemosConvKey, MemosChatType);
}

std::string SystemNotifyConversationID(std::string_view space, std::string_view peer) {
  return ConvUniqueId(TrimSpace(space), TrimSpace(peer), NotificationConvKey, NotificationChatType);
}

std::string SelfCmdSyncConversationID(std::string_view space, std::string_view peer) {
  return ConvUniqueId(TrimSpace(space), TrimSpace(peer), SelfCmdSyncConvKey, SelfCmdSyncChatType);
}

std::string SharedBroadcastConversationID(std::string_view space) {
  return ConvUniqueId(TrimSpace(space), "", SharedBroadcastConvKey, SharedBroadcastChatType);
}

std::string SpecialConversationID(std::string_view space, int32_t convType, std::string_view peer) {
  switch (convType) {
    case MemosChatType: return MemosConversationID(space, peer);
    case NotificationChatType: return SystemNotifyConversationID(space, peer);
    case SharedBroadcastChatType: return SharedBroadcastConversationID(space);
    case SelfCmdSyncChatType: return SelfCmdSyncConversationID(space, peer);
    // Single and group chats land here too, so callers must be ready for an empty identifier.
    default: return {};
  }
}

}  // namespace pc::constant
