// The signed-in account's role permissions as cached in the system-configuration store.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/errs/errs.h"

namespace pc::api_impl::platform_session {

// The "role_permissions" texts of a JSON object; none for empty or undecodable input or a
// missing list.
std::optional<std::vector<std::string>> parseMePermissions(std::string_view bytes);

struct MePermissionsDiag {
  std::vector<std::string> permissions;
  bool found = false;       // a non-empty cache entry exists
  size_t cachedBytes = 0;   // its size
  errs::Error err;          // a failed read (an absent entry is no failure)
};
MePermissionsDiag loadLocalMePermissionsDiag(std::string_view nodeId, std::string_view accountId);

// Stores {"role_permissions": list}; no list is written as [].
errs::Error writeAccountRolePermissionsCache(std::string_view nodeId, std::string_view accountId,
                                             const std::optional<std::vector<std::string>>& permissions);

}  // namespace pc::api_impl::platform_session
