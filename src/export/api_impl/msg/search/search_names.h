// Finding conversations by name: the match rules over list items, and the loading of the current
// space's list items that match, which tests names on light rows first and builds the full list
// item (preview decryption, group fields, drafts) only for the hits.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "compat/vymodel/msg_calls.h"
#include "export/api_impl/core/instance/core_instance.h"
#include "pkg/ccontext/context.h"
#include "pkg/db/model_struct/local_store_tables.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::msg_search {

using ConvListItems = std::vector<nlohmann::ordered_json>;

// `lowerKeyword` is already lower-cased. A blank name, or one that only repeats the conversation
// id (ignoring case), never matches: such a name says nothing the user typed it for.
bool searchableNameHit(std::string_view name, std::string_view convId, std::string_view lowerKeyword);
// Single chats by show name or origin name; groups and memos by show name; nothing else.
bool convNameMatchesKeyword(int32_t convType, std::string_view convId, std::string_view showName,
                            std::string_view originName, std::string_view lowerKeyword);
// The item's "convType" whether stored as an integer or a floating-point number; 0 otherwise.
int32_t searchItemConvType(const nlohmann::ordered_json& item);
bool convListItemMatchesKeyword(const nlohmann::ordered_json& item, std::string_view lowerKeyword);
// Whether a conversation of the type is listed at all: chats always, memos when asked.
bool convTypeListed(int32_t convType, bool containsMemos);
// Single chats and groups (and memos when asked), in list order; with a keyword only the matches.
ConvListItems filterSearchLocalFrdAndGrpConv(const ConvListItems& items, std::string_view keyword, bool containsMemos);

// What a name search needs of a row, exactly as the list item would show it.
struct ConvNameRow {
  int32_t convType = 0;
  std::string convId;
  std::string showName;
  std::string originName;
};
// None for the rows the list never shows (no id, the own-command conversation).
std::optional<ConvNameRow> convNameRowOf(const core::CoreInstance& inst, const model_struct::LocalConversation& row);
// The same, with the instance's current space already read: for a test that runs inside a store read,
// which must take no lock of the instance.
std::optional<ConvNameRow> convNameRowOf(std::string_view currentSpaceId, const model_struct::LocalConversation& row);

// Every list item of the current space with "originName" added, in the list's order. 50102 without
// a signed-in engine; a store error as it came.
std::expected<ConvListItems, errs::Error> loadLocalConvListItems(core::CoreInstance& inst,
                                                                 const ccontext::ContextPtr& ctx, std::string_view tId,
                                                                 std::string_view nodeId);
// The same as filtering loadLocalConvListItems, without building the items that do not match.
std::expected<ConvListItems, errs::Error> loadMatchingConvListItems(core::CoreInstance& inst,
                                                                    const ccontext::ContextPtr& ctx,
                                                                    std::string_view tId, std::string_view nodeId,
                                                                    std::string_view keyword, bool containsMemos);

// A name result of the given business type; none for an item with neither id nor show name.
std::optional<vymodel::SearchResultItem> convListItemToSearchResultItem(const nlohmann::ordered_json& item,
                                                                        int64_t bizType,
                                                                        std::string_view selectedNodeId);

}  // namespace pc::api_impl::msg_search
