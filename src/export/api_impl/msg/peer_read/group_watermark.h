// The group peer-read marks: per group conversation, the highest server sequences of own messages
// known to be read by some members and by all members, remembered while the account stays signed
// in, so that older own messages of any later history page show at least the same state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "compat/vymodel/message.h"
#include "export/api_impl/core/instance/core_instance.h"
#include "export/api_impl/msg/peer_read/read_fields.h"

namespace pc::api_impl::peer_read {

// Raises the conversation's marks from the page's own messages, then lifts every own message that
// asks for read receipts to the state of the marks at or above its sequence; never lowers one.
// Only group conversations (101) with a space and a conversation id.
void applyGroupPeerReadWatermark(core::CoreInstance* inst, const std::string& spaceId, int32_t convType,
                                 const std::string& convId, std::vector<vymodel::Message>& msgs);
// Forgets every mark of the instance.
void clearGrpPeerReadMaxSeq(core::CoreInstance& inst);

}  // namespace pc::api_impl::peer_read
