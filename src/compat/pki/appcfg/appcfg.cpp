/*
 * Picks one compiled-in JSON file by environment type, decodes it once and serves its values to
 * the getters. The first getter runs Load(), which asks the installed source for the type, has
 * FileForEnvType name the file, fetches the bytes through pki::FindDeploymentFile and hands them
 * to DecodeAppCfg. The result stays for the process, so a source has an effect only when it is
 * installed before that first getter.
 */
#include "compat/pki/appcfg/appcfg.h"

#include <mutex>
#include <shared_mutex>

#include <nlohmann/json.hpp>

#include "compat/pki/deploy_settings.h"
#include "tools/text/text.h"
#include "tools/jsonx/tree_parse.h"

namespace pc::config {
namespace {

std::shared_mutex g_source_mu;
// Never destroyed: tasks still running while the process exits read it.
std::function<int()>& envSource() {
  static auto* slot = new std::function<int()>();
  return *slot;
}

struct Loaded {
  AppCfgFile cfg;
  bool ok = false;
};

const Loaded& Load() {
  static std::once_flag once;
  static Loaded* loaded = nullptr;
  std::call_once(once, [] {
    int env = 3;
    {
      // The source runs while this lock is held shared, so it must not call SetAppEnvTypeSource,
      // which waits for the same lock exclusively.
      std::shared_lock lk(g_source_mu);
      if (envSource()) env = envSource()();
    }
    auto* l = new Loaded;
    if (auto bytes = pki::FindDeploymentFile(FileForEnvType(env))) {
      l->ok = DecodeAppCfg(*bytes, &l->cfg);
      if (!l->ok) l->cfg = {};
    }
    loaded = l;
  });
  return *loaded;
}

// A text member: absent or null → empty; any other kind is a decoding error.
bool ReadText(const nlohmann::json& obj, const char* key, std::string* out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  *out = it->get<std::string>();
  return true;
}

}  // namespace

void SetAppEnvTypeSource(std::function<int()> source) {
  std::unique_lock lk(g_source_mu);
  envSource() = std::move(source);
}

std::string FileForEnvType(int env_type) {
  const char* name = env_type == 1 ? "pre" : env_type == 3 ? "dev" : "prod";
  return std::string("config/app_cfg_data_") + name + ".json";
}

bool DecodeAppCfg(std::string_view bytes, AppCfgFile* out) {
  *out = {};
  nlohmann::json j = jsonx::ParseTree<nlohmann::json>(bytes);
  if (j.is_discarded() || !j.is_object()) return false;
  // Filled aside and moved out at the end, so a member of the wrong kind in a later section cannot
  // leave earlier values in *out.
  AppCfgFile cfg;
  if (auto d = j.find("discovery"); d != j.end() && !d->is_null()) {
    if (!d->is_object()) return false;
    if (!ReadText(*d, "baseUrl", &cfg.Discovery.BaseURL) || !ReadText(*d, "hmacSecret", &cfg.Discovery.HMACSecret) ||
        !ReadText(*d, "hmacSecret2", &cfg.Discovery.HMACSecret2)) {
      return false;
    }
  }
  if (auto b = j.find("baseCfg"); b != j.end() && !b->is_null()) {
    if (!b->is_object()) return false;
    if (!ReadText(*b, "msgSecret", &cfg.MsgSecret) || !ReadText(*b, "fileSecret", &cfg.FileSecret)) return false;
  }
  *out = std::move(cfg);
  return true;
}

std::string MsgSecret() { return Load().cfg.MsgSecret; }
std::string FileSecret() { return Load().cfg.FileSecret; }

std::string ResolveSecret(std::string_view override_secret, const std::function<std::string()>& fallback) {
  if (!text::IsBlank(override_secret)) return text::Trimmed(override_secret);
  // A blank override such as "  " ends up here; an empty function gives an empty text instead of
  // throwing std::bad_function_call.
  return fallback ? fallback() : std::string();
}

std::string ResolveMsgSecret(std::string_view override_secret) { return ResolveSecret(override_secret, MsgSecret); }

DiscoveryCfg Discovery() { return Load().cfg.Discovery; }

}  // namespace pc::config
