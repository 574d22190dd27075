/*
 * Caches node configuration, role permissions and role-mark lists in the system configuration
 * scope, each under a key built from trimmed identifiers. The two caches with save functions hold
 * raw bytes that are not checked when stored; role marks are decoded only when ParseRoleMarkList
 * runs. HasRoleMark joins these steps: it loads the cached list, parses it and searches it for the
 * account.
 */
#include "compat/systemcfg/systemcfg.h"

#include <optional>

#include "compat/kv/kv.h"
#include "tools/text/text.h"

namespace pc::systemcfg {

namespace {

// The cached list's object form: {"list": [...]}.
struct RoleMarkPage {
  // Optional, so that a missing or null list can be told from an empty one.
  std::optional<std::vector<RoleMark>> list;
  PC_JSONX_FIELDS(RoleMarkPage, PC_JX(list))
};

std::string GlobalConfigKey(std::string_view nodeId) { return "global_config_" + text::Trimmed(nodeId); }
// Node "n1" and account "a1" give "n1_a1_role_permissions".
std::string RolePermissionsKey(std::string_view nodeId, std::string_view accountId) {
  return LocalKey(nodeId, accountId) + "_role_permissions";
}
// Node "n1" with a blank space gives "role_mark_list_n1_main", the same key as the space "main".
// Load and save both build their key here, so they agree on it.
std::string RoleMarkListKey(std::string_view nodeId, std::string_view spaceId) {
  const std::string space = text::Trimmed(spaceId);
  return "role_mark_list_" + LocalKey(nodeId, space.empty() ? std::string("main") : space);
}

}  // namespace

std::string LocalKey(std::string_view a, std::string_view b) { return text::Trimmed(a) + "_" + text::Trimmed(b); }

std::expected<ConfigSnapshot, errs::Error> LoadGlobalConfig(std::string_view nodeId) {
  auto bytes = kv::GetBytes(kv::kScopeSystemCfg, GlobalConfigKey(nodeId));
  if (!bytes) return std::unexpected(bytes.error());
  // Read through an optional so that a stored null becomes an error instead of a configuration
  // with each switch off.
  std::optional<ConfigSnapshot> cfg;
  if (auto err = jsonx::Read(*bytes, cfg)) return std::unexpected(err);
  if (!cfg) return std::unexpected(errs::New("json: config snapshot is not an object"));
  return *cfg;
}

errs::Error SaveAccountRolePermissionsCache(std::string_view nodeId, std::string_view accountId, std::string_view bytes) {
  // Returning early keeps the value cached before; an empty value does not clear it.
  if (bytes.empty()) return nullptr;
  return kv::PutBytes(kv::kScopeSystemCfg, RolePermissionsKey(nodeId, accountId), bytes);
}

std::expected<std::string, errs::Error> LoadAccountRolePermissionsCache(std::string_view nodeId,
                                                                         std::string_view accountId) {
  return kv::GetBytes(kv::kScopeSystemCfg, RolePermissionsKey(nodeId, accountId));
}

errs::Error SaveRoleMarkListCache(std::string_view nodeId, std::string_view spaceId, std::string_view bytes) {
  if (bytes.empty()) return nullptr;
  return kv::PutBytes(kv::kScopeSystemCfg, RoleMarkListKey(nodeId, spaceId), bytes);
}

std::expected<std::string, errs::Error> LoadRoleMarkListCache(std::string_view nodeId, std::string_view spaceId) {
  return kv::GetBytes(kv::kScopeSystemCfg, RoleMarkListKey(nodeId, spaceId));
}

// Accepts both list forms by looking at the kind of the root. Errors are not reported: the caller
// sees an empty result for undecodable bytes and for a list without marks alike.
std::vector<RoleMark> ParseRoleMarkList(std::string_view bytes) {
  if (bytes.empty()) return {};
  jsonx::Doc doc;
  if (doc.Parse(bytes)) return {};
  jsonx::Ctx ctx;
  std::vector<RoleMark> marks;
  if (doc.root().kind() == jsonx::Kind::Object) {
    RoleMarkPage page;
    jsonx::ReadVal(doc.root(), page, ctx);
    // ctx keeps the first decoding error, so one bad element discards the whole list rather than
    // giving part of it.
    if (ctx.first() || !page.list) return {};
    return std::move(*page.list);
  }
  jsonx::ReadVal(doc.root(), marks, ctx);
  if (ctx.first()) return {};
  return marks;
}

bool HasRoleMark(std::string_view nodeId, std::string_view spaceId, std::string_view accountId) {
  const std::string account = text::Trimmed(accountId);
  // Without this check a blank account would match a blank identifier in a mark.
  if (account.empty()) return false;
  auto bytes = LoadRoleMarkListCache(nodeId, spaceId);
  // No cached list means no mark, so a store error also reads as false.
  if (!bytes) return false;
  for (const auto& mark : ParseRoleMarkList(*bytes)) {
    for (const auto& id : mark.AccountIdList) {
      // Stored identifiers are not trimmed on saving, so they are trimmed for the comparison.
      if (text::Trimmed(id) == account) return true;
    }
  }
  return false;
}

}  // namespace pc::systemcfg
