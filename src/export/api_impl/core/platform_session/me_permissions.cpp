/*
 * Converts an account's role permissions between a list and the JSON text kept in the cache, keyed
 * by node and account. The writer produces the object that the parser expects, and the loader adds
 * how the read went.
 */
#include "export/api_impl/core/platform_session/me_permissions.h"

#include <nlohmann/json.hpp>

#include "compat/kv/kv.h"
#include "compat/systemcfg/systemcfg.h"
#include "tools/jsonx/tree_parse.h"

namespace pc::api_impl::platform_session {

std::optional<std::vector<std::string>> parseMePermissions(std::string_view bytes) {
  if (bytes.empty()) return std::nullopt;
  auto j = jsonx::ParseTree<nlohmann::json>(bytes);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  auto it = j.find("role_permissions");
  if (it == j.end() || !it->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& v : *it) {
    // One entry that is not text rejects the whole list: ["a", 1] yields none, not ["a"].
    if (!v.is_string()) return std::nullopt;
    out.push_back(v.get<std::string>());
  }
  return out;
}

MePermissionsDiag loadLocalMePermissionsDiag(std::string_view nodeId, std::string_view accountId) {
  MePermissionsDiag out;
  auto bytes = systemcfg::LoadAccountRolePermissionsCache(nodeId, accountId);
  if (!bytes) {
    // No entry yet is the ordinary state before the first fetch, not a failure.
    if (!kv::IsNotFound(bytes.error())) out.err = bytes.error();
    return out;
  }
  // An empty entry counts as absent: found stays false and err stays unset.
  if (bytes->empty()) return out;
  out.found = true;
  out.cachedBytes = bytes->size();
  // Undecodable bytes still report found and their size, with an empty permission list.
  out.permissions = parseMePermissions(*bytes).value_or(std::vector<std::string>{});
  return out;
}

errs::Error writeAccountRolePermissionsCache(std::string_view nodeId, std::string_view accountId,
                                             const std::optional<std::vector<std::string>>& permissions) {
  nlohmann::json j{{"role_permissions", permissions.value_or(std::vector<std::string>{})}};
  return systemcfg::SaveAccountRolePermissionsCache(nodeId, accountId, j.dump());
}

}  // namespace pc::api_impl::platform_session
