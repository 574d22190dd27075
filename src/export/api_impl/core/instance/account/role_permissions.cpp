/*
 * Stores an account's permission codes in the local cache and logs the change. A save reads the
 * cached codes, writes the new ones, then logs both side by side, with warnings when the new set
 * is empty. The sign-in path parses its answer's data and goes through the same save.
 */
#include "export/api_impl/core/instance/account/role_permissions.h"

#include "export/api_impl/core/platform_session/me_permissions.h"
#include "pkg/ccontext/trim.h"

namespace pc::api_impl::core {

std::string roleCodesLogText(const std::optional<std::vector<std::string>>& codes) {
  if (!codes) return "<nil>";
  if (codes->empty()) return "[]";
  std::string out;
  for (const auto& c : *codes) {
    if (!out.empty()) out += ',';
    out += c;
  }
  return out;
}

void persistAccountRolePermissions(CoreInstance* inst, std::string_view accountId,
                                   const std::optional<std::vector<std::string>>& codes, std::string_view source) {
  if (!inst || accountId.empty()) return;
  constexpr std::string_view kTag = "meRoleDiag";
  const std::string nodeId = inst->selectNodeId();
  // The read must come before the write below; afterwards the old codes would be gone and the log
  // could not show what was replaced.
  const auto prev = platform_session::loadLocalMePermissionsDiag(nodeId, accountId);
  const std::optional<std::vector<std::string>> prevCodes =
      prev.found ? std::optional(prev.permissions) : std::nullopt;
  // The write error goes into the log line only; callers get no result.
  const errs::Error err = platform_session::writeAccountRolePermissionsCache(nodeId, accountId, codes);
  // From here on, none and an empty list both count as 0; only the logged code text still tells
  // them apart.
  const size_t newCount = codes ? codes->size() : 0;
  inst->LogI("", "account",
             "%v save source=%v nodeId=%v accountId=%v prevHasCache=%v prevRawBytes=%v prevCount=%v prevCodes=%v "
             "newCount=%v newCodes=%v err=%v",
             kTag, source, nodeId, accountId, prev.found, prev.cachedBytes, prev.permissions.size(),
             roleCodesLogText(prevCodes), newCount, roleCodesLogText(codes), err);
  // Going from two cached codes to none gives this warning and the next one; with nothing cached
  // before, only the next appears.
  if (prev.found && !prev.permissions.empty() && newCount == 0) {
    inst->LogW("", "account", "%v WARN overwrite non-empty role cache with empty source=%v accountId=%v prevCodes=%v",
               kTag, source, accountId, roleCodesLogText(prevCodes));
  }
  if (newCount == 0) {
    inst->LogW("", "account",
               "%v WARN role_permissions empty after save source=%v accountId=%v (非 admin.access 账号设计为 []; "
               "若预期有权限则查该 source 上游)",
               kTag, source, accountId);
  }
}

void persistMeRoleFromAuthData(CoreInstance* inst, std::string_view accountId, std::string_view data) {
  persistAccountRolePermissions(inst, accountId, platform_session::parseMePermissions(data), kRoleSourceLogin);
}

}  // namespace pc::api_impl::core
