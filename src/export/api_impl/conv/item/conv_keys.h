// The keys of a conversation as the host sees it: the unique id of a list item and the (type, id)
// of a local row, with the four special conversations that always carry their fixed ids.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "pkg/db/model_struct/local_store_tables.h"

namespace pc::api_impl::conv_item {

inline constexpr int32_t kConvSingle = 100;
inline constexpr int32_t kConvGroup = 101;
inline constexpr int32_t kConvMemos = 200;
inline constexpr int32_t kConvNotification = 201;
inline constexpr int32_t kConvAnnounce = 202;
inline constexpr int32_t kConvSelfCmdSync = 999;

// The conversation types the engine keeps rows for: chats, memos, the two system conversations and
// the own command sync.
constexpr bool isKnownConvType(int32_t convType) {
  switch (convType) {
    case kConvSingle:
    case kConvGroup:
    case kConvMemos:
    case kConvNotification:
    case kConvAnnounce:
    case kConvSelfCmdSync:
      return true;
    default:
      return false;
  }
}

// "parlova#<space trimmed>#<type>#<id as given>": blanks in the conversation id are part of it.
std::string buildConvUniqueID(std::string_view spaceId, int32_t convType, std::string_view convId);

// A list item's "convType" when it is a 32-bit integer, else 0.
int32_t itemConvType(const nlohmann::json& item);

// The fixed id of a special type ("" for any other type).
std::string_view specialConvId(int32_t convType);

// The type of a special conversation's fixed id; none for any other id (compared exactly).
std::optional<int32_t> specialConvType(std::string_view convId);

// (type, id) of a row: an id naming a special conversation gives that conversation's type whatever
// the row says; a type of 0 is a single chat; no row or an empty id gives (100, "").
std::pair<int32_t, std::string> convIdFromLocalConversation(const model_struct::LocalConversation* row);

struct ConvFromType {
  int32_t convType = 0;
  std::string specialId;
  bool special = false;
};
// Chats keep their type; special types give their fixed id; anything else is type 0.
ConvFromType convFromConversationType(int32_t convType);

// Whether an item was built from an outdated row of a special conversation: the item's (type, id)
// is not the special row's (type, fixed id).
bool isStaleSpecialConvLocalRow(const model_struct::LocalConversation* row, const nlohmann::json* item);

}  // namespace pc::api_impl::conv_item
