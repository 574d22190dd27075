#include "compat/clientlogsts/record.h"

#include <algorithm>
#include <array>
#include <chrono>

#include "compat/clientlogsts/field_masking.h"
#include "compat/platform/env.h"
#include "vylog/formatter.h"

namespace pc::clientlogsts {
namespace {

constexpr std::array<std::string_view, 3> kCredentialKeys{"accessKeyId", "securityToken", "accessKeySecret"};

bool IsCredentialKey(std::string_view key) {
  return std::find(kCredentialKeys.begin(), kCredentialKeys.end(), key) != kCredentialKeys.end();
}

}  // namespace

LogRecord buildSLSLog(const vylog::Entry& entry, const std::string& app_version) {
  LogRecord r;
  r.time = std::chrono::duration_cast<std::chrono::seconds>(entry.Time.time_since_epoch()).count();
  auto& c = r.contents;
  auto has = [&](std::string_view key) { return entry.fields.find(key) != entry.fields.end(); };
  auto used = [&](std::string_view key) {
    return std::any_of(c.begin(), c.end(), [&](const auto& kv) { return kv.first == key; });
  };

  c.emplace_back("env", std::string(platform::EnvName(platform::GetAppEnvType())));
  // The message leaves the machine as any field does: a line may quote a body or an address.
  if (!entry.Message.empty()) c.emplace_back("msg", ShippedFieldText("msg", entry.Message));
  c.emplace_back("lvl", std::string(vylog::LevelString(entry.level)));
  if (std::string pid = platform::GetMachPlat(); !has("pid") && !pid.empty()) c.emplace_back("pid", std::move(pid));
  if (std::string did = platform::GetMachId(); !has("did") && !did.empty()) c.emplace_back("did", std::move(did));
  if (!has("apv") && !app_version.empty()) c.emplace_back("apv", app_version);

  for (const auto& [key, value] : entry.fields) {
    // A field named like a fixed key would give the record the same key twice; the fixed one wins.
    if (key.empty() || IsCredentialKey(key) || used(key)) continue;
    // Only a text prints as empty.
    if (value.is_string() && value.get_ref<const std::string&>().empty()) continue;
    // Passwords and tokens never leave the machine, whatever line carried them and however deep.
    c.emplace_back(key, ShippedFieldText(key, value));
  }
  return r;
}

}  // namespace pc::clientlogsts
