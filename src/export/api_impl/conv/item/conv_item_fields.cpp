/*
 * Gives the preview steps tolerant access to list items held as ordered JSON: a missing key or
 * wrong type yields 0 or an empty string, not an exception. On top of these readers it maps
 * message statuses, updates the status shown and picks the key for the newest message.
 */
#include "export/api_impl/conv/item/conv_item_fields.h"

#include <cmath>
#include <limits>

#include "export/api_impl/conv/item/conv_keys.h"
#include "tools/text/text.h"

namespace pc::api_impl::conv_item {

int64_t itemNumber(const nlohmann::ordered_json& item, std::string_view key) {
  if (!item.is_object()) return 0;
  auto it = item.find(std::string(key));
  if (it == item.end()) return 0;
  // Unsigned has to be tested first, since is_number_integer is also true for unsigned values; one
  // above the int64 maximum gives 0.
  if (it->is_number_unsigned()) {
    const uint64_t u = it->get<uint64_t>();
    return u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? static_cast<int64_t>(u) : 0;
  }
  if (it->is_number_integer()) return it->get<int64_t>();
  if (it->is_number_float()) {
    // Truncation goes towards zero, so 12.9 gives 12 and -12.9 gives -12. The negated range test
    // also catches NaN, and the bounds lie inside int64, which keeps the cast defined.
    const double d = std::trunc(it->get<double>());
    // Out of range (or not a number) cannot be a sequence or a time the item ever held.
    if (!(d >= -9.2e18 && d <= 9.2e18)) return 0;
    return static_cast<int64_t>(d);
  }
  return 0;
}

std::string itemText(const nlohmann::ordered_json& item, std::string_view key) {
  if (!item.is_object()) return {};
  auto it = item.find(std::string(key));
  return it != item.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string convListItemPreviewText(const nlohmann::ordered_json& item) {
  if (!item.is_object()) return {};
  auto line = item.find("lastMsgText");
  if (line == item.end() || !line->is_object()) return {};
  return itemText(*line, "text");
}

bool convListItemHasLastMsgText(const nlohmann::ordered_json& item) { return !convListItemPreviewText(item).empty(); }

int16_t convListMsgStatus(int32_t status) {
  switch (status) {
    case 0:
      return 0;
    case 1:
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
      return static_cast<int16_t>(status);
    default:
      return 2;
  }
}

void syncSameLastMsgStatus(nlohmann::ordered_json* item, const sdk_struct::MsgStruct* msg) {
  if (!item || !msg || msg->SendTime <= 0) return;
  if (itemNumber(*item, "lastUpdate") != msg->SendTime) return;
  // Status 0 leaves the shown status as it was instead of clearing it.
  if (const int16_t status = convListMsgStatus(msg->Status); status != 0) (*item)["lastMsgStatus"] = status;
}

std::pair<int32_t, std::string> convListLatestMsgKey(const nlohmann::ordered_json& item,
                                                     const model_struct::LocalConversation* row) {
  int32_t type = 0;
  std::string id;
  if (row && !text::IsBlank(row->ConvId)) {
    type = row->ConvType;
    id = text::Trimmed(row->ConvId);
  } else {
    type = itemConvType32(item);
    id = text::Trimmed(itemText(item, "convId"));
  }
  // The id was trimmed above because this lookup is exact: " memos " with type 101 gives (200,
  // "memos").
  if (auto special = specialConvType(id)) type = *special;
  return {type, id};
}

}  // namespace pc::api_impl::conv_item
