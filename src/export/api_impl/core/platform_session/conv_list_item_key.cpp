/*
 * Builds a conversation item's key from its JSON, reading missing or wrongly typed text fields as
 * empty instead of throwing.
 */
#include "export/api_impl/core/platform_session/conv_list_item_key.h"

#include "export/api_impl/conv/item/conv_keys.h"

namespace pc::api_impl::platform_session {
namespace {

std::string TextField(const nlohmann::json& item, const char* key) {
  auto it = item.find(key);
  return it != item.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::string convListItemUniqueKey(std::string_view, const nlohmann::json& item) {
  // Items that are not objects all share this one key, with empty space, type 0 and empty id.
  if (!item.is_object()) return conv_item::buildConvUniqueID("", 0, "");
  return conv_item::buildConvUniqueID(TextField(item, "spaceId"), conv_item::itemConvType(item),
                                      TextField(item, "convId"));
}

}  // namespace pc::api_impl::platform_session
