// The pieces of a conversation's one-line preview that do not depend on the message's kind: the
// sender prefix, the flattening to one line and the status shown beside it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sdk_struct/msg_struct.h"

namespace pc::api_impl::conv_item {

// Every "\n", then every "\r", becomes a blank.
std::string flattenLastMsgPreviewNewlines(std::string_view text);

// "<name>: <text>" for a peer's message in a single or group chat; the text unchanged for own or
// revoked messages, other conversation types, or when a name or id is missing. Names over 15 code
// points are cut to 12 and "...".
std::string applyConvListSenderPrefix(std::string_view text, const sdk_struct::MsgStruct* msg,
                                      std::string_view loginUserId, int32_t convType, std::string_view senderName);

// The status shown for a latest message: 0 without one; 0, 1 and 3 to 7 as they are; anything else 2.
int16_t latestMsgStatus(const sdk_struct::MsgStruct* msg);

}  // namespace pc::api_impl::conv_item
