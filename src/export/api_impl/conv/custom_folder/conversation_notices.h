// Platform notices of kind "conversation": changes other devices or the server made to the
// account's conversations, applied to the local row or the custom folder snapshot without asking
// the server again.
#pragma once

#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "export/api_impl/core/instance/core_instance.h"

namespace pc::api_impl::conv_custom_folder {

// False for other kinds and for actions it does not know (the next handler gets them); true for its
// seven actions, also when the notice is then rejected or fails.
bool tryHandleConversationPlatformNotify(const core::CoreInstancePtr& inst, std::string_view kind,
                                         std::string_view action, std::string_view spaceId, std::string_view groupId,
                                         std::string_view operatorAccountId, const nlohmann::json& payload);

// The key types a notice may name: chats, memos, the two system conversations, own commands.
bool isAcceptedNoticeConvType(int32_t convType);

// A conversation removed by the server: the open conversation cleared when it is this one, its
// messages wiped and its row deleted, the folder pages told; a group's folders pulled again.
void applyConversationDeletedLocal(core::CoreInstance& inst, int32_t convType, std::string_view convId);

}  // namespace pc::api_impl::conv_custom_folder
