/*
 * Finds conversations by name and turns them into list items and search results. The keyword load
 * goes from stored rows to a small record of names, type and id that the keyword is tested on,
 * then to full list items for the rows that pass. The keyword is trimmed and lowered once at the
 * start, and the name tests expect it that way. List items are built through a cache that is
 * filled from the rows first. An extra "originName" member travels on each item so that later
 * steps can match on it or copy it.
 */
#include "export/api_impl/msg/search/search_names.h"

#include <cstdint>

#include "compat/errcode/errcode.h"
#include "export/api_impl/conv/events/conv_list_item.h"
#include "export/api_impl/conv/item/conv_aggregate.h"
#include "export/api_impl/conv/item/conv_item_fields.h"
#include "export/api_impl/conv/item/conv_keys.h"
#include "export/api_impl/core/runtime/engine_access.h"
#include "internal/conversation_msg/conversation.h"
#include "tools/jsonx/jsonx.h"
#include "tools/jsonx/tree.h"
#include "tools/text/text.h"

namespace pc::api_impl::msg_search {
namespace {

constexpr std::string_view kMemosSpace = "main";

// An avatar member that may hold a text or any other value (numbers come as their text).
std::string avatarPart(const nlohmann::ordered_json& avatar, const char* key) {
  auto it = avatar.find(key);
  if (it == avatar.end() || it->is_null()) return {};
  if (it->is_string()) return it->get<std::string>();
  return it->dump();
}

// A missing avatar, or one that is not an object, gives an empty reference rather than an error.
vymodel::AvatarRef itemAvatar(const nlohmann::ordered_json& item) {
  vymodel::AvatarRef ref;
  auto it = item.find("avatar");
  if (it == item.end() || !it->is_object()) return ref;
  ref.objectId = avatarPart(*it, "objectId");
  ref.providerId = avatarPart(*it, "providerId");
  ref.objectKey = avatarPart(*it, "objectKey");
  return ref;
}

// Every row of the list, or with `keep` only those it accepts (tested on their names alone).
std::expected<std::vector<model_struct::LocalConversation>, errs::Error> loadRows(
    core::CoreInstance& inst, const ccontext::ContextPtr& ctx,
    const db_interface::DataBase::ConvRowFilter& keep = nullptr) {
  auto engine = engine_runtime::engineConversation(inst);
  // Both are needed: the conversation part of the engine and its database. Either one missing
  // counts as not logged in.
  if (!engine || !engine_runtime::engineDB(inst)) {
    return std::unexpected(errs::Error(errcode::New(errcode::kNotLoggedIn)));
  }
  return keep ? engine->GetAllConversationList(ctx, keep) : engine->GetAllConversationList(ctx);
}

std::optional<nlohmann::ordered_json> listItemWithOriginName(core::CoreInstance& inst, const ccontext::ContextPtr& ctx,
                                                             std::string_view tId, std::string_view nodeId,
                                                             const model_struct::LocalConversation& row,
                                                             conv_events::ListItemCache& cache) {
  auto item = conv_events::localConversationToListItem(inst, ctx, tId, nodeId, row, &cache);
  // Set from the row, overwriting whatever the item held; convListItemToSearchResultItem and the
  // item matcher read it back.
  if (item) (*item)["originName"] = text::Trimmed(row.OriginName);
  return item;
}

}  // namespace

bool searchableNameHit(std::string_view name, std::string_view convId, std::string_view lowerKeyword) {
  const std::string_view trimmed = text::TrimSpace(name);
  // A name that only repeats the id counts as no name: "U1" with id "u1" is no hit even for the
  // keyword "u1".
  if (trimmed.empty() || text::EqualFold(trimmed, text::TrimSpace(convId))) return false;
  // Just the name is lowered here. "Ann Lee" is found by "ann", but a keyword passed as "Ann"
  // would find nothing.
  return text::ToLowerAscii(trimmed).find(lowerKeyword) != std::string::npos;
}

bool convNameMatchesKeyword(int32_t convType, std::string_view convId, std::string_view showName,
                            std::string_view originName, std::string_view lowerKeyword) {
  switch (convType) {
    case conv_item::kConvSingle:
      // A single chat is found by either name, so one shown under another name still turns up by
      // its original one.
      return searchableNameHit(showName, convId, lowerKeyword) || searchableNameHit(originName, convId, lowerKeyword);
    case conv_item::kConvGroup:
    case conv_item::kConvMemos:
      return searchableNameHit(showName, convId, lowerKeyword);
    // Other types do not match by name, even if the stored row carries one.
    default:
      return false;
  }
}

int32_t searchItemConvType(const nlohmann::ordered_json& item) {
  auto it = item.find("convType");
  if (it == item.end()) return 0;
  if (it->is_number_integer()) return static_cast<int32_t>(it->get<int64_t>());
  if (it->is_number_float()) {
    const double v = it->get<double>();
    // Casting a double outside the int32 range is undefined behaviour, so such values give 0, as
    // does NaN, which fails both comparisons; 101.0 gives 101.
    return v >= INT32_MIN && v <= INT32_MAX ? static_cast<int32_t>(v) : 0;
  }
  return 0;
}

bool convListItemMatchesKeyword(const nlohmann::ordered_json& item, std::string_view lowerKeyword) {
  return convNameMatchesKeyword(searchItemConvType(item), conv_item::itemText(item, "convId"),
                                conv_item::itemText(item, "showName"), conv_item::itemText(item, "originName"),
                                lowerKeyword);
}

bool convTypeListed(int32_t convType, bool containsMemos) {
  return convType == conv_item::kConvSingle || convType == conv_item::kConvGroup ||
         (containsMemos && convType == conv_item::kConvMemos);
}

// Works on finished items in memory and copies the ones kept, in their order. The type test holds
// for a blank keyword too, which then lets every listed type through.
ConvListItems filterSearchLocalFrdAndGrpConv(const ConvListItems& items, std::string_view keyword, bool containsMemos) {
  const std::string lower = text::ToLowerAscii(text::TrimSpace(keyword));
  ConvListItems out;
  for (const auto& item : items) {
    if (!convTypeListed(searchItemConvType(item), containsMemos)) continue;
    if (!lower.empty() && !convListItemMatchesKeyword(item, lower)) continue;
    out.push_back(item);
  }
  return out;
}

std::optional<ConvNameRow> convNameRowOf(const core::CoreInstance& inst, const model_struct::LocalConversation& row) {
  return convNameRowOf(inst.currentSpaceId(), row);
}

std::optional<ConvNameRow> convNameRowOf(std::string_view currentSpaceId, const model_struct::LocalConversation& row) {
  auto [type, id] = conv_item::convIdFromLocalConversation(&row);
  // Tested on the derived type and id, not the row's raw columns. A row that yields no id, or is
  // the own-command conversation, gets no name record and so fails the load's filter.
  if (id.empty() || type == conv_item::kConvSelfCmdSync) return std::nullopt;
  // The same space the list item names the row in: memos always live in "main".
  const std::string taskSpace =
      type == conv_item::kConvMemos ? std::string(kMemosSpace) : std::string(currentSpaceId);
  ConvNameRow out;
  out.showName = conv_item::resolveAggregatedConvShowName(type, id, &row, taskSpace);
  out.originName = text::Trimmed(row.OriginName);
  out.convType = type;
  // Moved last, because the show name above is resolved from `id`.
  out.convId = std::move(id);
  return out;
}

std::expected<ConvListItems, errs::Error> loadLocalConvListItems(core::CoreInstance& inst,
                                                                 const ccontext::ContextPtr& ctx, std::string_view tId,
                                                                 std::string_view nodeId) {
  auto rows = loadRows(inst, ctx);
  if (!rows) return std::unexpected(rows.error());
  conv_events::ListItemCache cache;
  cache.readLatestMessages(inst, ctx, *rows);
  ConvListItems out;
  out.reserve(rows->size());
  for (const auto& row : *rows) {
    if (auto item = listItemWithOriginName(inst, ctx, tId, nodeId, row, cache)) out.push_back(std::move(*item));
  }
  return out;
}

std::expected<ConvListItems, errs::Error> loadMatchingConvListItems(core::CoreInstance& inst,
                                                                    const ccontext::ContextPtr& ctx,
                                                                    std::string_view tId, std::string_view nodeId,
                                                                    std::string_view keyword, bool containsMemos) {
  // Lowered once for all rows, since the name test expects a trimmed, lower-case keyword; "  Ann "
  // becomes "ann".
  const std::string lower = text::ToLowerAscii(text::TrimSpace(keyword));
  // Only the hits are read whole: the name test needs no other column. It runs inside the store's
  // read, so the current space is read before it.
  const std::string currentSpace = inst.currentSpaceId();
  // Captures by reference, so it may be used only while this function runs; both uses below are
  // finished before it returns.
  const auto listed = [&](const model_struct::LocalConversation& row) {
    const auto names = convNameRowOf(currentSpace, row);
    if (!names || !convTypeListed(names->convType, containsMemos)) return false;
    return lower.empty() ||
           convNameMatchesKeyword(names->convType, names->convId, names->showName, names->originName, lower);
  };
  // Without a keyword nearly every row is kept: one ordered read of whole rows costs less than
  // reading each kept row again by its id.
  auto hits = lower.empty() ? loadRows(inst, ctx) : loadRows(inst, ctx, listed);
  if (!hits) return std::unexpected(hits.error());
  // The plain read above had no filter, so unlisted types and rows without an id are sorted out
  // here with the same test.
  if (lower.empty()) std::erase_if(*hits, [&](const model_struct::LocalConversation& row) { return !listed(row); });
  conv_events::ListItemCache cache;
  // Comes after the erase, so that the cache is given just the rows that stay.
  cache.readLatestMessages(inst, ctx, *hits);
  ConvListItems out;
  out.reserve(hits->size());
  for (const auto& row : *hits) {
    // A row without a list item is skipped, so the result can be shorter than `hits`.
    if (auto item = listItemWithOriginName(inst, ctx, tId, nodeId, row, cache)) out.push_back(std::move(*item));
  }
  return out;
}

std::optional<vymodel::SearchResultItem> convListItemToSearchResultItem(const nlohmann::ordered_json& item,
                                                                        int64_t bizType,
                                                                        std::string_view selectedNodeId) {
  const std::string convId = conv_item::itemText(item, "convId");
  const std::string showName = conv_item::itemText(item, "showName");
  // One of the two is enough: an id without a name still makes a result, and so does a name
  // without an id.
  if (convId.empty() && showName.empty()) return std::nullopt;
  std::string nodeId = conv_item::itemText(item, "nodeId");
  if (nodeId.empty()) nodeId = std::string(selectedNodeId);

  vymodel::Conversation conv;
  conv.nodeId = nodeId;
  conv.spaceId = text::Trimmed(conv_item::itemText(item, "spaceId"));
  conv.convType = searchItemConvType(item);
  conv.convId = convId;
  conv.showName = showName;
  conv.originName = conv_item::itemText(item, "originName");
  conv.avatar = itemAvatar(item);

  vymodel::SearchResultItem out;
  out.bizType = bizType;
  out.nodeId = conv.nodeId;
  out.spaceId = conv.spaceId;
  out.convType = conv.convType;
  out.convId = conv.convId;
  // A name hit is one conversation, so the count is 1 and matches the single entry in "list".
  out.count = 1;
  out.showName = conv.showName;
  out.avatar = conv.avatar;
  out.list = nlohmann::json::array({jsonx::ToTree(conv)});
  return out;
}

}  // namespace pc::api_impl::msg_search
