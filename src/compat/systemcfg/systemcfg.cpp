#include "compat/systemcfg/systemcfg.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "compat/kv/kv.h"
#include "tools/text/text.h"

namespace pc::systemcfg {

namespace {

using Json = nlohmann::ordered_json;

// The last key matching without regard to case; null when absent.
const Json* Find(const Json& obj, std::string_view key) {
  const Json* found = nullptr;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (text::EqualFold(it.key(), key)) found = &it.value();
  }
  return found;
}

void ReadBool(const Json& obj, std::string_view key, bool& out) {
  const Json* v = Find(obj, key);
  if (!v || v->is_null()) return;
  if (!v->is_boolean()) throw std::invalid_argument("json: " + std::string(key) + " is not a boolean");
  out = v->get<bool>();
}

std::optional<std::vector<RoleMark>> DecodeMarks(const Json& list) {
  if (!list.is_array()) return std::nullopt;
  std::vector<RoleMark> marks;
  for (const auto& e : list) {
    RoleMark m;
    if (e.is_null()) {
      marks.push_back(std::move(m));
      continue;
    }
    if (!e.is_object()) return std::nullopt;
    if (const Json* r = Find(e, "roleId"); r && !r->is_null()) {
      if (!r->is_string()) return std::nullopt;
      m.RoleId = r->get<std::string>();
    }
    if (const Json* ids = Find(e, "accountIdList"); ids && !ids->is_null()) {
      if (!ids->is_array()) return std::nullopt;
      for (const auto& id : *ids) {
        if (id.is_null()) m.AccountIdList.emplace_back();
        else if (id.is_string()) m.AccountIdList.push_back(id.get<std::string>());
        else return std::nullopt;
      }
    }
    marks.push_back(std::move(m));
  }
  return marks;
}

std::string GlobalConfigKey(std::string_view nodeId) { return "global_config_" + text::Trimmed(nodeId); }
std::string RolePermissionsKey(std::string_view nodeId, std::string_view accountId) {
  return LocalKey(nodeId, accountId) + "_role_permissions";
}
std::string RoleMarkListKey(std::string_view nodeId, std::string_view spaceId) {
  const std::string space = text::Trimmed(spaceId);
  return "role_mark_list_" + LocalKey(nodeId, space.empty() ? std::string("main") : space);
}

}  // namespace

std::string LocalKey(std::string_view a, std::string_view b) { return text::Trimmed(a) + "_" + text::Trimmed(b); }

std::expected<ConfigSnapshot, errs::Error> LoadGlobalConfig(std::string_view nodeId) {
  auto bytes = kv::GetBytes(kv::kScopeSystemCfg, GlobalConfigKey(nodeId));
  if (!bytes) return std::unexpected(bytes.error());
  ConfigSnapshot cfg;
  try {
    Json j = Json::parse(*bytes);
    if (!j.is_object()) throw std::invalid_argument("json: config snapshot is not an object");
    ReadBool(j, "allowSelfRegister", cfg.AllowSelfRegister);
    ReadBool(j, "registerWhitelistOnly", cfg.RegisterWhitelistOnly);
    ReadBool(j, "allowOAuthRegister", cfg.AllowOAuthRegister);
    if (const Json* t = Find(j, "updateTime"); t && !t->is_null()) {
      if (!t->is_number_integer()) throw std::invalid_argument("json: updateTime is not an integer");
      cfg.UpdateTime = t->get<int64_t>();
    }
  } catch (const std::exception& e) {
    return std::unexpected(errs::New(e.what()));
  }
  return cfg;
}

errs::Error SaveAccountRolePermissionsCache(std::string_view nodeId, std::string_view accountId, std::string_view bytes) {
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

std::vector<RoleMark> ParseRoleMarkList(std::string_view bytes) {
  if (bytes.empty()) return {};
  Json j = Json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return {};
  if (j.is_object()) {
    if (const Json* list = Find(j, "list"); list && !list->is_null()) {
      if (auto marks = DecodeMarks(*list)) return *marks;
    }
    return {};
  }
  return DecodeMarks(j).value_or(std::vector<RoleMark>{});
}

bool HasRoleMark(std::string_view nodeId, std::string_view spaceId, std::string_view accountId) {
  const std::string account = text::Trimmed(accountId);
  if (account.empty()) return false;
  auto bytes = LoadRoleMarkListCache(nodeId, spaceId);
  if (!bytes) return false;
  for (const auto& mark : ParseRoleMarkList(*bytes)) {
    for (const auto& id : mark.AccountIdList) {
      if (text::Trimmed(id) == account) return true;
    }
  }
  return false;
}

}  // namespace pc::systemcfg
