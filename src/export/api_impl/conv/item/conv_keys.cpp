/*
 * Translates between conversation types, ids and the host's unique ids. One constant table pairs
 * the special types with their fixed ids, and the lookups in both directions read it, so they
 * cannot disagree. Ordinary chats have no entry there and keep their own ids.
 */
#include "export/api_impl/conv/item/conv_keys.h"

#include <array>
#include <limits>

#include <nlohmann/json.hpp>

#include "export/api_impl/conv/item/conv_item_fields.h"
#include "tools/text/text.h"

namespace pc::api_impl::conv_item {
namespace {

struct SpecialConv {
  int32_t convType;
  std::string_view id;
};
constexpr std::array kSpecialConvs = {
    SpecialConv{kConvMemos, "memos"},
    SpecialConv{kConvNotification, "notification"},
    SpecialConv{kConvAnnounce, "announce"},
    SpecialConv{kConvSelfCmdSync, "self_cmd_sync"},
};

// The pointer refers to the constant table, so it stays valid for the whole run; null means an
// ordinary id.
const SpecialConv* specialById(std::string_view id) {
  for (const auto& s : kSpecialConvs) {
    if (s.id == id) return &s;
  }
  return nullptr;
}

}  // namespace

int32_t itemConvType(const nlohmann::json& item) { return itemInt32(item, "convType"); }

// Space " s1 ", type 101 and id "g 7" give "parlova#s1#101#g 7".
std::string buildConvUniqueID(std::string_view spaceId, int32_t convType, std::string_view convId) {
  std::string out = "parlova#";
  out += text::TrimSpace(spaceId);
  out += '#';
  out += std::to_string(convType);
  out += '#';
  out += convId;
  return out;
}

std::string_view specialConvId(int32_t convType) {
  for (const auto& s : kSpecialConvs) {
    if (s.convType == convType) return s.id;
  }
  return {};
}

std::optional<int32_t> specialConvType(std::string_view convId) {
  if (const SpecialConv* s = specialById(convId)) return s->convType;
  return std::nullopt;
}

std::pair<int32_t, std::string> convIdFromLocalConversation(const model_struct::LocalConversation* row) {
  if (!row || row->ConvId.empty()) return {kConvSingle, std::string()};
  // The id outranks the stored type: a row with type 100 and id "memos" gives (200, "memos").
  if (const SpecialConv* s = specialById(row->ConvId)) return {s->convType, std::string(s->id)};
  return {row->ConvType == 0 ? kConvSingle : row->ConvType, row->ConvId};
}

ConvFromType convFromConversationType(int32_t convType) {
  if (convType == kConvSingle || convType == kConvGroup) return {convType, "", false};
  std::string_view id = specialConvId(convType);
  if (!id.empty()) return {convType, std::string(id), true};
  return {};
}

bool isStaleSpecialConvLocalRow(const model_struct::LocalConversation* row, const nlohmann::json* item) {
  if (!row || !item) return false;
  std::string_view rowId = specialConvId(row->ConvType);
  // Rows of ordinary types are never stale.
  if (rowId.empty()) return false;
  int32_t type = item->is_object() ? itemConvType(*item) : 0;
  std::string id;
  if (item->is_object()) {
    auto it = item->find("convId");
    if (it != item->end() && it->is_string()) id = it->get<std::string>();
  }
  // The item's type is corrected from its id before comparing, so an item (100, "memos") still
  // matches a row of type 200. An item that is no object keeps type 0 and an empty id, and counts
  // as stale.
  if (const SpecialConv* s = specialById(id)) type = s->convType;
  return type != row->ConvType || id != rowId;
}

}  // namespace pc::api_impl::conv_item
