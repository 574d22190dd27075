/*
 * Builds the text key of a conversation list item from three JSON fields. A field that is missing
 * or of the wrong type counts as empty text or 0, so a malformed item still gets a key.
 */
#include "export/api_impl/platform_session/conv_list_item_key.h"

#include <limits>

#include <fmt/format.h>

#include "compat/session/records.h"

namespace pc::api_impl::platform_session {
namespace {

std::string TextField(const nlohmann::json& item, const char* key) {
  auto it = item.find(key);
  return it != item.end() && it->is_string() ? it->get<std::string>() : std::string();
}

int32_t TypeField(const nlohmann::json& item) {
  auto it = item.find("convType");
  if (it == item.end() || !it->is_number_integer()) return 0;
  // Unsigned values are compared unsigned: read as int64_t, 18446744073709551615 would become -1
  // and pass the range check below.
  if (it->is_number_unsigned()) {
    const uint64_t u = it->get<uint64_t>();
    return u <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max()) ? static_cast<int32_t>(u) : 0;
  }
  const int64_t v = it->get<int64_t>();
  return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max()
             ? static_cast<int32_t>(v)
             : 0;
}

}  // namespace

// Space id " s1 ", type 2 and conversation id "c 1" give "parlova#s1#2#c 1". A non-object gets the
// same key as an empty object.
std::string convListItemUniqueKey(std::string_view, const nlohmann::json& item) {
  if (!item.is_object()) return fmt::format("parlova##0#");
  // The conversation id is kept as it is: ids with blanks are distinct conversations.
  return fmt::format("parlova#{}#{}#{}", session::TrimSpace(TextField(item, "spaceId")), TypeField(item),
                     TextField(item, "convId"));
}

}  // namespace pc::api_impl::platform_session
