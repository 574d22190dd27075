// Small text helpers shared by the schema rules.
#pragma once

#include <string_view>

namespace pc::protocol::datautil {

// True for a Unicode letter (general category L) or decimal digit (Nd).
bool IsAlphanumeric(char32_t c);

// `s` without leading and trailing Unicode white space (invalid UTF-8 is left in place).
std::string_view TrimSpace(std::string_view s);

}  // namespace pc::protocol::datautil
