// JSON values that hold secrets: stored protected, and failures never quote their content.
#pragma once

#include <expected>
#include <string_view>

#include "compat/session/records.h"
#include "tools/errs/errs.h"

namespace pc::session {

// The store's errors as they are (not-found included); a value that does not parse gives
// "<what>: undecodable value".
std::expected<Json, errs::Error> LoadSecretJson(std::string_view key, std::string_view what);
errs::Error SaveSecretJson(std::string_view key, const Json& value, std::string_view what);

}  // namespace pc::session
