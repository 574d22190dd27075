// The access and refresh token of each signed-in slot, stored protected.
#pragma once

#include <expected>
#include <string_view>

#include "compat/session/records.h"
#include "tools/errs/errs.h"

namespace pc::session {

// "empty slot token key" for a blank identifier; the store's error when missing or unreadable.
std::expected<SlotTokens, errs::Error> LoadSlotTokens(std::string_view nodeId, std::string_view accountId);
// Both tokens stored trimmed; "empty slot token key" for a blank identifier.
errs::Error SaveSlotTokens(std::string_view nodeId, std::string_view accountId, std::string_view accessToken,
                           std::string_view refreshToken);
// A blank identifier does nothing.
errs::Error DeleteSlotTokens(std::string_view nodeId, std::string_view accountId);

}  // namespace pc::session
