// What the host layer reads about conversations and their stored messages: the lookup records and
// the preview rules shared by the engine's lookups.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/db/model_struct/local_chat_log.h"
#include "sdk_struct/msg_struct.h"
#include "tools/jsonx/jsonx.h"

namespace pc::conversation_msg {

// Messages of one conversation named by client message identifier.
struct ConversationArgs {
  std::string SpaceId;
  int32_t ConvType = 0;
  std::string ConvId;
  std::vector<std::string> ClientMsgIDList;
  PC_JSONX_FIELDS(ConversationArgs, jsonx::F("spaceId", &Self::SpaceId, jsonx::kOpt),
                  jsonx::F("convType", &Self::ConvType), jsonx::F("convId", &Self::ConvId),
                  jsonx::F("clientMsgIDList", &Self::ClientMsgIDList))
};

// One conversation with the messages found in it.
struct SearchByConversationResult {
  std::string SpaceId;
  std::string ConvId;
  int32_t ConvType = 0;
  std::string ShowName;
  std::string Avatar;
  int64_t LatestMsgSendTime = 0;
  int32_t MessageCount = 0;
  std::vector<sdk_struct::MsgStruct> MessageList;
  PC_JSONX_FIELDS(SearchByConversationResult, jsonx::F("spaceId", &Self::SpaceId, jsonx::kOpt),
                  jsonx::F("convId", &Self::ConvId), jsonx::F("convType", &Self::ConvType),
                  jsonx::F("showName", &Self::ShowName), jsonx::F("avatar", &Self::Avatar),
                  jsonx::F("latestMsgSendTime", &Self::LatestMsgSendTime, jsonx::kOpt),
                  jsonx::F("messageCount", &Self::MessageCount), jsonx::F("messageList", &Self::MessageList))
};

struct FindMessageListCallback {
  int32_t TotalCount = 0;
  std::vector<SearchByConversationResult> FindResultItems;
  PC_JSONX_FIELDS(FindMessageListCallback, jsonx::F("totalCount", &Self::TotalCount),
                  jsonx::F("findResultItems", &Self::FindResultItems))
};

// The server's conversation parameters, as the conversation search answers them.
namespace param {
struct Conversation {
  std::string SpaceId;
  std::string ConvId;
  int32_t ConvType = 0;
  int32_t RecvMsgOpt = 0;
  int32_t UnreadCount = 0;
  int64_t DraftTextTime = 0;
  bool IsPinned = false;
  bool IsPrivateChat = false;
  int32_t BurnDuration = 0;
  int32_t GroupAtType = 0;
  bool IsNotInGroup = false;
  int64_t UpdateUnreadCountTime = 0;
  std::string AttachedInfo;
  std::string Ex;
  bool operator==(const Conversation&) const = default;
  PC_JSONX_FIELDS(Conversation, jsonx::F("spaceId", &Self::SpaceId, jsonx::kOpt), jsonx::F("convId", &Self::ConvId),
                  jsonx::F("convType", &Self::ConvType), jsonx::F("recvMsgOpt", &Self::RecvMsgOpt),
                  jsonx::F("unreadCount", &Self::UnreadCount), jsonx::F("draftTextTime", &Self::DraftTextTime),
                  jsonx::F("isPinned", &Self::IsPinned), jsonx::F("isPrivateChat", &Self::IsPrivateChat),
                  jsonx::F("burnDuration", &Self::BurnDuration), jsonx::F("groupAtType", &Self::GroupAtType),
                  jsonx::F("isNotInGroup", &Self::IsNotInGroup),
                  jsonx::F("updateUnreadCountTime", &Self::UpdateUnreadCountTime),
                  jsonx::F("attachedInfo", &Self::AttachedInfo), jsonx::F("ex", &Self::Ex))
};
}  // namespace param

// A preview the list can show as text: a message whose text or at-text is not blank. Pictures,
// files and unreadable previews count as none, so they are rebuilt from the stored messages.
bool localConversationHasPreview(std::string_view lastMessage);

// The newest message that can be a preview: deleted and hidden messages, never-shown kinds and the
// system's revoke notices are skipped; on equal send times the greater server sequence wins (the
// first met on a full tie). None when nothing is left.
std::optional<sdk_struct::MsgStruct> latestActiveMsgStructFromLogs(const std::vector<model_struct::LocalChatLog>& rows);

// The first non-blank of the two, trimmed; empty when both are blank.
std::string firstNonEmptySpecialAccount(std::string_view id, std::string_view userID);

}  // namespace pc::conversation_msg
