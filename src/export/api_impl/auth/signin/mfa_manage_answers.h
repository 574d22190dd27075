// How the answers of a signed-in account's factor changes are reshaped for the host: the change
// session always under the key its confirm call reads, identity checks as {type, email} items,
// the authenticator's URI under the one spelling the host reads, and the factor overview in one
// form whatever form the platform answered.
#pragma once

#include <expected>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tools/errs/errs.h"

namespace pc::api_impl::signin {

// The object items of a "verifyMethod" list as {"type","email"} (first non-blank of "type"/"Type"
// and "email"/"Email"; a blank one left out); other items are dropped.
nlohmann::json normalizeVerifyMethods(const nlohmann::json& methods);

// The start answer as an object (empty for blank or undecodable data, or anything but an object);
// `sessionKey` takes "sessionId" (or null) when missing or null; a "verifyMethod" list is normalised.
nlohmann::json normalizeMfaStartResponse(std::string_view data, std::string_view sessionKey);

// "otpauthUri" takes "otpauthUrl" when missing or null (nothing when both are missing).
void fillOtpauthUri(nlohmann::json& object);

// The new authenticator of a rebind: a "newBindInfo" object gets its URI filled; without one, a
// non-empty "secret" builds it from the top-level keys.
void fillTotpRebindInfo(nlohmann::json& object);

// The factor overview: an answer naming "totpMfa" or "emailMfa" as it stands, the flat form
// (hasTOTP, hasBackupEmail, backupEmail[Masked]) reshaped; null and blank data give {}.
std::expected<nlohmann::json, errs::Error> normalizeAuthMfaManageListResponse(std::string_view data);

}  // namespace pc::api_impl::signin
