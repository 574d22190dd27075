// Reading and writing the fields of a built list item that the preview steps share: its numbers in
// whatever JSON form they arrive, its preview line, and the status shown beside it.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "pkg/db/model_struct/local_store_tables.h"
#include "sdk_struct/msg_struct.h"

namespace pc::api_impl::conv_item {

// A number of the item: integers of any width and floating-point values (truncated, as items
// decoded from text carry them); 0 for anything else or a missing key.
int64_t itemNumber(const nlohmann::ordered_json& item, std::string_view key);
// A member of an object only when it is an integer within 32 bits; else 0. For either kind of JSON
// value, plain or ordered.
template <class Json>
int32_t itemInt32(const Json& obj, const char* key) {
  if (!obj.is_object()) return 0;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number_integer()) return 0;
  if (it->is_number_unsigned()) {
    const uint64_t u = it->template get<uint64_t>();
    return u <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max()) ? static_cast<int32_t>(u) : 0;
  }
  const int64_t v = it->template get<int64_t>();
  return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max()
             ? static_cast<int32_t>(v)
             : 0;
}
// The item's "convType" only when it is an integer within 32 bits; else 0.
inline int32_t itemConvType32(const nlohmann::ordered_json& item) { return itemInt32(item, "convType"); }
// A text field of the item; "" when missing or not a text.
std::string itemText(const nlohmann::ordered_json& item, std::string_view key);

// The "text" of the item's preview line; "" when the line is missing or not an object with a text.
std::string convListItemPreviewText(const nlohmann::ordered_json& item);
bool convListItemHasLastMsgText(const nlohmann::ordered_json& item);

// The status shown for a message: 1 and 3 to 7 as they are, 2 for any other non-zero status, 0
// (nothing shown) for 0.
int16_t convListMsgStatus(int32_t status);
// When the item's "lastUpdate" is the message's send time, the message's status replaces the shown
// one. Nothing without either, for a message without send time or with status 0.
void syncSameLastMsgStatus(nlohmann::ordered_json* item, const sdk_struct::MsgStruct* msg);

// The (type, id) whose newest stored message may replace the preview: the row's when it names a
// conversation, else the item's; a special id sets its own type.
std::pair<int32_t, std::string> convListLatestMsgKey(const nlohmann::ordered_json& item,
                                                     const model_struct::LocalConversation* row);

}  // namespace pc::api_impl::conv_item
