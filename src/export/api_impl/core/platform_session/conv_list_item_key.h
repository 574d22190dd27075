// The unique key of a conversation-list item, in the message layer's form
// "parlova#<trimmed space>#<type>#<conversation id>".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace pc::api_impl::platform_session {

// The item's "spaceId" and "convId" when they are texts (else empty), "convType" only when it is
// a 32-bit integer (else 0). The first argument is not used.
std::string convListItemUniqueKey(std::string_view unused, const nlohmann::json& item);

}  // namespace pc::api_impl::platform_session
