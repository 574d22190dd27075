// The validity text of an invite code ("valid for N days (before YYYY-MM-DD)"), added to every
// invite-code answer that carries an expiry.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace pc::api_impl::invite_links {

// A 64-bit integer from one decoded JSON value: integers as they are, floats truncated (beyond the
// range: the nearest limit), a decimal text parsed (0 when it is no number), 0 for anything else.
int64_t jsonInt64(const nlohmann::json& value);

// The validity text of an expiry `endMs` (milliseconds since 1970, UTC) seen at `now`: whole days
// between the two UTC calendar days (0 when the expiry has passed) and the expiry's date in the
// process's local zone. None for an expiry below 1 or one whose date has no four-digit year.
std::optional<std::string> qrEndString(int64_t endMs, std::chrono::system_clock::time_point now);

// Adds `endString` to an answer object whose `endTime` gives a validity text (the default
// clock's calendar reading is now); leaves anything else untouched.
void fillQrEndString(nlohmann::json& answer);

}  // namespace pc::api_impl::invite_links
