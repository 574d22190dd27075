// Node system configuration, role permissions and role-mark lists cached in the shared store
// (scope "system_cfg"). The store's errors come back unchanged, "kvstore not ready" included.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "tools/errs/errs.h"
#include "tools/jsonx/jsonx.h"

namespace pc::systemcfg {

struct ConfigSnapshot {
  bool AllowSelfRegister = false;
  bool RegisterWhitelistOnly = false;
  bool AllowOAuthRegister = false;
  int64_t UpdateTime = 0;
  PC_JSONX_FIELDS(ConfigSnapshot, jsonx::F("allowSelfRegister", &Self::AllowSelfRegister),
                  jsonx::F("registerWhitelistOnly", &Self::RegisterWhitelistOnly),
                  jsonx::F("allowOAuthRegister", &Self::AllowOAuthRegister), jsonx::F("updateTime", &Self::UpdateTime))
};

struct RoleMark {
  std::string RoleId;
  std::vector<std::string> AccountIdList;
  PC_JSONX_FIELDS(RoleMark, jsonx::F("roleId", &Self::RoleId), jsonx::F("accountIdList", &Self::AccountIdList))
};

// Both trimmed, joined by "_".
std::string LocalKey(std::string_view a, std::string_view b);

std::expected<ConfigSnapshot, errs::Error> LoadGlobalConfig(std::string_view nodeId);

// An empty value saves nothing and reports no error.
errs::Error SaveAccountRolePermissionsCache(std::string_view nodeId, std::string_view accountId, std::string_view bytes);
std::expected<std::string, errs::Error> LoadAccountRolePermissionsCache(std::string_view nodeId,
                                                                         std::string_view accountId);
// A blank space is the space "main".
errs::Error SaveRoleMarkListCache(std::string_view nodeId, std::string_view spaceId, std::string_view bytes);
std::expected<std::string, errs::Error> LoadRoleMarkListCache(std::string_view nodeId, std::string_view spaceId);

// {"list": [...]} (list present and not null) or a bare list; anything else gives no marks.
std::vector<RoleMark> ParseRoleMarkList(std::string_view bytes);
// The trimmed account is in some mark of the cached list of the node and space.
bool HasRoleMark(std::string_view nodeId, std::string_view spaceId, std::string_view accountId);

}  // namespace pc::systemcfg
