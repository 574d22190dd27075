// Searching the messages of one conversation: the engine request made from the host's search
// parameters (three modes: pictures and videos, files, or text by keyword) and the engine answer
// as the host's one result group.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compat/vymodel/message.h"
#include "compat/vymodel/msg_calls.h"
#include "export/api_impl/core/instance/core_instance.h"
#include "internal/conversation_msg/local_search.h"
#include "sdk_struct/msg_struct.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::msg_search {

// Bits of "bizTypeMask" and values of "bizType".
inline constexpr int64_t kBizMessages = 1;
inline constexpr int64_t kBizGroups = 2;
inline constexpr int64_t kBizSingles = 4;
inline constexpr int64_t kBizFiles = 8;
inline constexpr int64_t kBizMedia = 16;

inline constexpr int32_t kDefaultSearchCount = 200;

// None (and no error) when there is nothing to search: the own-command conversation, or the text
// mode without a keyword.
using SearchRequest = std::optional<conversation_msg::SearchLocalMessagesParams>;
// 50110 for no parameters or a blank "convId". The keyword travels only as a list entry: the store
// binds it and escapes its wildcards.
std::expected<SearchRequest, errs::Error> buildSearchLocalMessagesParams(const vymodel::SearchParam* param);

// 16 for pictures and videos alone, 8 for files without messages (also with pictures), else 1.
int64_t searchResultBizType(int64_t mask);
// The first non-blank space of the messages, else the search's space trimmed.
std::string searchResultSpaceId(std::string_view searchSpaceId, const std::vector<vymodel::Message>& messages);

// The search-only element fixes: a file message carries its file element even when the mapping
// made it a folder; a custom message marked as a folder carries the folder element.
void fillSearchMessageElems(vymodel::Message& out, const sdk_struct::MsgStruct& msg);
// The host form of a search hit; none for a hidden message.
std::optional<vymodel::Message> msgStructToSearchMessage(core::CoreInstance* inst, std::string_view nodeId,
                                                         int32_t convType, std::string_view convId,
                                                         const sdk_struct::MsgStruct& msg);

// The one result group of a conversation search in the selected node; empty when no message maps.
std::vector<vymodel::SearchResultItem> mapSearchLocalResult(core::CoreInstance* inst, const vymodel::SearchParam& param,
                                                            const conversation_msg::SearchLocalMessagesCallback& answer);

}  // namespace pc::api_impl::msg_search
