// The single-chat peer-read watermark: the highest server sequence of an own message the peer is
// known to have read, remembered per conversation while the account stays signed in, so a later
// history page shows older own messages as read without a mark of their own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "compat/vymodel/message.h"
#include "export/api_impl/core/instance/core_instance.h"

namespace pc::api_impl::peer_read {

// "<space>|<type>:<conversation>".
std::string c2cPeerReadKey(std::string_view spaceId, int32_t convType, std::string_view convId);

// Raises the remembered mark to the highest read own message of `msgs`, then marks every own
// message that takes part in read receipts at or below the remembered mark as read. Only single
// chats with a space and a conversation id.
void applyC2CPeerReadWatermark(core::CoreInstance* inst, const std::string& spaceId, int32_t convType,
                               const std::string& convId, std::vector<vymodel::Message>& msgs);

}  // namespace pc::api_impl::peer_read
