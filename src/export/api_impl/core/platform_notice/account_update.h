// The notices that change the signed-in account itself (kind "account", action "account_update"):
// the own member face of the notice's space, and the own account record with its permissions and
// ban details. A notice changes only the signed-in account: a part naming another account is
// dropped whole.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "export/api_impl/core/instance/core_instance.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::platform_notice {

using core::accountCache;
using core::CoreInstancePtr;

// Both parts of an account update; `spaceId` is the notice's trimmed space.
void applyAccountUpdate(const CoreInstancePtr& inst, const std::string& spaceId, const nlohmann::json& payload);

// The `spaceMember` part: languages, provider warm-up, joined-space snapshot, visible face.
void applySpaceMemberNotify(const CoreInstancePtr& inst, const std::string& spaceId, const nlohmann::json& payload);
// The `account` part, as a record that took `recordSeq` when its task started: applied through
// the same order gate as fetches (permissions, merge, snapshot, own version, event), then the ban
// event, which does not depend on the gate.
void applyAccountNotify(const CoreInstancePtr& inst, const nlohmann::json& payload, uint64_t recordSeq);

// Saves the notice's `role_permissions` with the notice's source, only when the notice has an
// account part and sends the list (an empty list clears the saved codes).
void persistMeRoleFromAccountUpdate(const CoreInstancePtr& inst, std::string_view accountId,
                                    const nlohmann::json& payload);
// The JSON of the payload's `account`; empty when missing, null or not encodable.
std::string accountJSONFromUpdatePayload(const nlohmann::json& payload);
// `role_permissions` at the top of the payload: its text members trimmed, blanks dropped, order
// kept; none when the key is missing or holds no list.
std::optional<std::vector<std::string>> parseRolePermissionsFromPayload(const nlohmann::json& payload);
// The pushed account record as a cache; 50125 "err_acct_not_found" without an account id.
std::expected<accountCache, errs::Error> parsePushedAccountInfo(std::string_view bytes);
// With a non-empty `accountBan` object: the account JSON with the ban members merged over it,
// without `nickname` and `avatar`, as OnAccountInfoChanged.
void emitAccountBan(const CoreInstancePtr& inst, const std::string& accountJSON, const nlohmann::json& payload);

}  // namespace pc::api_impl::platform_notice
