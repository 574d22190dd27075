// Standard base64 with padding.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pc::secure {

std::string Base64Encode(std::string_view in);
// None for text that is not canonical padded base64.
std::optional<std::string> Base64Decode(std::string_view in);

}  // namespace pc::secure
