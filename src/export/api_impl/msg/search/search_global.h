// Searching messages and files across every conversation of a space: one result per conversation
// with a hit, carrying the message itself only when it is the conversation's single hit.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "compat/vymodel/msg_calls.h"
#include "export/api_impl/core/instance/core_instance.h"
#include "internal/conversation_msg/conv_lookups.h"
#include "internal/conversation_msg/local_search.h"
#include "pkg/ccontext/context.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::msg_search {

// The engine request across conversations: the space, the keyword as its one list entry, page 1 of
// 200, files alone for `bizType` 8, else the searchable text kinds.
conversation_msg::SearchLocalMessagesParams globalSearchParams(std::string_view spaceId, std::string_view keyword,
                                                               int64_t bizType);

// (type, id) of an answer entry; a blank id is taken from its message (the group, else the peer),
// the special conversations get their fixed (type, id), and type 0 is a single chat.
std::pair<int32_t, std::string> convPathFromSearchConversation(std::string_view loginUserId,
                                                               const conversation_msg::SearchByConversationResult& entry);

// The results of the engine's answer entries, in their order.
std::vector<vymodel::SearchResultItem> mapGlobalSearchMessages(
    core::CoreInstance& inst, std::string_view nodeId, std::string_view spaceId, int64_t bizType,
    const std::vector<conversation_msg::SearchByConversationResult>& entries);

// Runs the engine search of `bizType` (1 messages, 8 files) and maps it; the engine's error as it came.
std::expected<std::vector<vymodel::SearchResultItem>, errs::Error> searchLocalGlobalMessages(
    core::CoreInstance& inst, const ccontext::ContextPtr& ctx, std::string_view nodeId, std::string_view spaceId,
    std::string_view keyword, int64_t bizType);

}  // namespace pc::api_impl::msg_search
