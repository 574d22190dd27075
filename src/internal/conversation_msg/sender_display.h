// The sender's name and avatar of a message, filled from its single-chat conversation where the
// message itself carries none.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/db/model_struct/local_chat_log.h"
#include "pkg/db/model_struct/local_store_tables.h"

namespace pc::sdk_struct {
struct MsgStruct;
}

namespace pc::conversation_msg {

// For single-chat messages of others: an empty nickname becomes the conversation's name and an
// empty avatar the conversation's avatar. The map goes from opaque conversation identifier to row.
void fillC2CIncomingSenderDisplay(std::string_view ownID, const std::vector<sdk_struct::MsgStruct*>& messages,
                                  const std::map<std::string, model_struct::LocalConversation>& localMap);

// Fills an empty sender nickname and an empty sender avatar of the row from the given ones.
void fillSenderDisplayIfEmpty(model_struct::LocalChatLog* row, std::string_view nickname, std::string_view objectID,
                              std::string_view providerID, std::string_view objectKey);

}  // namespace pc::conversation_msg
