// The one-line preview of a conversation's latest message, read from the message itself: its text,
// a placeholder for media, the file, folder, location, custom and announcement forms, with the
// sender's name in front of a peer's message; the recall sentence and notification texts without.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "export/api_impl/msg/tips/revoke_tips.h"
#include "sdk_struct/msg_struct.h"

namespace pc::api_impl::conv_item {

struct LatestMsgPreviewInput {
  std::string_view loginUserId;
  int32_t convType = 0;
  std::string_view showName;         // the conversation's show name: names the peer of a single chat
  std::string_view groupSenderName;  // the sender's name in a group; "" leaves the text without a name
  msg_tips::FriendRemarkFn friendRemark{};  // names another member's recall; none: nickname or id
};

// The preview of a decoded latest message, on one line; "" without a message.
std::string latestMsgPreviewText(const sdk_struct::MsgStruct* msg, const LatestMsgPreviewInput& in);

// A stored latest message (already decrypted) as a message; none when blank or unreadable.
std::optional<sdk_struct::MsgStruct> readStoredLatestMsg(std::string_view json);

// The element of a stored latest message, which may carry it only in its JSON content: the
// message's own when usable, else the content's, with blank fields of the one filled from the other.
std::optional<sdk_struct::CustomElem> customElemFromLastMsg(const sdk_struct::MsgStruct& msg);
std::optional<sdk_struct::FileElem> fileElemFromLastMsg(const sdk_struct::MsgStruct& msg);
std::optional<sdk_struct::LocationElem> locationElemFromLastMsg(const sdk_struct::MsgStruct& msg);

// "Announcement: <text>"; the label alone without text, the text alone without a label.
std::string groupNoticePreviewText(std::string_view announcement);

}  // namespace pc::api_impl::conv_item
