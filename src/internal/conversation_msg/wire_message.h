// The wire record of an outgoing message, as request 1001 carries it.
#pragma once

#include <map>
#include <string>

#include "protocol/sdkws/sdkws.h"
#include "sdk_struct/msg_struct.h"

namespace pc::conversation_msg {

// The options of a send the server neither stores, syncs, counts nor pushes offline.
inline constexpr const char* kOnlineOnlyOptions[] = {
    "history",     "persistent", "senderSync", "conversationUpdate", "senderConversationUpdate",
    "unreadCount", "offlinePush"};

// The message's fields as the server takes them: no sequences or send time, content not encrypted
// (Crypt 0), the options and offline-push record when given (either may be null).
protocol::sdkws::MsgData BuildMsgData(const sdk_struct::MsgStruct& msg, const std::map<std::string, bool>* options,
                                      const protocol::sdkws::OfflinePushInfo* offlinePush);

}  // namespace pc::conversation_msg
