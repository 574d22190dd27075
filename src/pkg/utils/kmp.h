// Case-insensitive substring search.
#pragma once

#include <string_view>

namespace pc::utils {

// True when `pattern` occurs in `text`, both lower-cased by Unicode case mapping first (KMP over
// the bytes). The empty pattern occurs in every text.
bool KMP(std::string_view text, std::string_view pattern);

}  // namespace pc::utils
