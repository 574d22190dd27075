// Lenient readings of values the platform writes in several kinds: a flag as a boolean, a number
// or a text, and a time as seconds, milliseconds or an RFC 3339 text.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace pc::api_impl::account_security {

// True for JSON true, a number other than zero, and the texts "1" and "true" exactly.
bool boolFromAny(const nlohmann::json& value);

// Unix milliseconds of "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)"; none for any other text
// or a date that does not exist. Fractions beyond milliseconds are cut.
std::optional<int64_t> parseRfc3339Ms(std::string_view text);

// The first of `names` in `object` that reads as a time, in Unix milliseconds; 0 when none does.
// Numbers above 10^12 are milliseconds, others seconds; a present zero is a result. A number whose
// milliseconds would leave the signed 64-bit range, or that is not finite, reads as 0.
int64_t parseDeviceTimeMs(const nlohmann::json& object, std::initializer_list<std::string_view> names);

}  // namespace pc::api_impl::account_security
