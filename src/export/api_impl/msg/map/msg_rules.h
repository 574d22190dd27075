// The rules that decide how an engine message looks to the host: its conversation type and id,
// its element type and status, whether the host sees it at all, and where a host message is sent.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sdk_struct/msg_struct.h"

namespace pc::api_impl::msg_map {

// 100, 101, 200, 201, 202 and 999 stay; anything else is a single chat.
int32_t normalizeConvType(int32_t convType);
// 0 to 7 stay; anything else is shown as sent (2).
int16_t hostMessageStatus(int32_t engineStatus);
// The host element type of an engine content type (before the folder rule of the extension).
int16_t elemTypeOfContentType(int32_t contentType);
// The engine content type a host element type is sent as; text forms and unknown types are text.
int32_t contentTypeOfElemType(int32_t elemType);

// Messages the host never sees: own-command conversations, kind 1, the system's revoke notices and
// own-command custom messages. No message is visible unless the type is 999.
bool hideMessageFromApp(const sdk_struct::MsgStruct* msg, int32_t convType);
// The conversation a message belongs to, seen from the signed-in user (exact comparisons).
std::string convIdFromMsgStruct(const sdk_struct::MsgStruct& msg, std::string_view loginUserId);

struct Routing {
  std::string recvId;
  std::string groupId;
};
// Groups go to their id; memos, notifications and announcements to the routing account (when an
// instance is there to give one); everything else to the conversation id.
Routing resolveRouting(bool hasInstance, std::string_view routingAccountId, int32_t convType,
                       std::string_view convId);

}  // namespace pc::api_impl::msg_map
