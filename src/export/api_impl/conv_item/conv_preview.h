// The one-line preview of a conversation's latest message, read from the message itself: its text,
// a placeholder for media, the file and location forms, with the sender's name in front of a peer's
// message. Revocation sentences, notification texts, custom and announcement forms are not made
// here yet: such messages preview as "".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sdk_struct/msg_struct.h"

namespace pc::api_impl::conv_item {

struct LatestMsgPreviewInput {
  std::string_view loginUserId;
  int32_t convType = 0;
  std::string_view showName;         // the conversation's show name: names the peer of a single chat
  std::string_view groupSenderName;  // the sender's name in a group; "" leaves the text without a name
};

// The preview of a decoded latest message, on one line; "" without a message.
std::string latestMsgPreviewText(const sdk_struct::MsgStruct* msg, const LatestMsgPreviewInput& in);

// A stored latest message (already decrypted) as a message; none when blank or unreadable.
std::optional<sdk_struct::MsgStruct> readStoredLatestMsg(std::string_view json);

}  // namespace pc::api_impl::conv_item
