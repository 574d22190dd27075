// The signed-in account's role permission codes in the shared key-value store, written from the
// sign-in answer and the own-account fetch, with the diagnostic lines that tell which source
// emptied a cache.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "export/api_impl/core/instance/core_instance.h"

namespace pc::api_impl::core {

inline constexpr std::string_view kRoleSourceLogin = "login_or_register";
inline constexpr std::string_view kRoleSourceAccountSelf = "node.account.self";
inline constexpr std::string_view kRoleSourceAccountNotice = "WS2006.account_update";

// Nothing without an instance or account id; none is stored as [].
void persistAccountRolePermissions(CoreInstance* inst, std::string_view accountId,
                                   const std::optional<std::vector<std::string>>& codes, std::string_view source);
// The `role_permissions` of a sign-in answer's data, with the sign-in source.
void persistMeRoleFromAuthData(CoreInstance* inst, std::string_view accountId, std::string_view data);

// "<nil>" for none, "[]" for empty, else the codes joined by ",".
std::string roleCodesLogText(const std::optional<std::vector<std::string>>& codes);

}  // namespace pc::api_impl::core
