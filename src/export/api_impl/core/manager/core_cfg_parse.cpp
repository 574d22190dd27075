/*
 * Decodes the host's JSON into a CoreCfg, derives the configuration of a single slot from it, and
 * joins or splits slot keys. It keeps no state, and bad input ends in defaults or empty texts.
 */
#include "export/api_impl/core/manager/core_cfg_parse.h"

#include <nlohmann/json.hpp>

#include "pkg/ccontext/trim.h"
#include "tools/jsonx/tree_parse.h"

namespace pc::api_impl::core_manager {

using ccontext::TrimSpace;

core::CoreCfg parseCoreCfg(std::string_view bytes) {
  core::CoreCfg cfg;
  if (bytes.empty()) return cfg;
  const auto j = jsonx::ParseTree<nlohmann::json>(bytes);
  if (!j.is_object()) return cfg;
  if (auto it = j.find("loadType"); it != j.end() && it->is_number_integer()) {
    const auto v = it->get<int64_t>();
    // A value outside 32 bits is dropped instead of narrowed: 4294967298 would wrap to 2 and pass
    // for a switch.
    if (v >= INT32_MIN && v <= INT32_MAX) cfg.loadType = static_cast<int32_t>(v);
  }
  auto text = [&](const char* key, std::string& out) {
    if (auto it = j.find(key); it != j.end() && it->is_string()) out = TrimSpace(it->get<std::string>());
  };
  text("selectNodeId", cfg.selectNodeId);
  text("selectAccountId", cfg.selectAccountId);
  text("selectSpaceId", cfg.selectSpaceId);
  return cfg;
}

core::CoreCfgPtr cloneCoreCfgWithSelect(const core::CoreCfg* cfg, std::string_view nodeIn, std::string_view accountIn) {
  auto out = std::make_shared<core::CoreCfg>();
  const std::string node = TrimSpace(nodeIn);
  const std::string account = TrimSpace(accountIn);
  out->selectNodeId = node;
  out->selectAccountId = account;
  if (cfg) {
    out->loadType = cfg->loadType;
    // The stored selection is trimmed before comparing; for another slot the space stays empty.
    if (!node.empty() && !account.empty() && node == TrimSpace(cfg->selectNodeId) &&
        account == TrimSpace(cfg->selectAccountId)) {
      out->selectSpaceId = cfg->selectSpaceId;
    }
  }
  return out;
}

std::string makeCoreSlotKey(std::string_view node, std::string_view account) {
  if (node.empty() || account.empty()) return {};
  std::string key(node);
  key += '_';
  key += account;
  return key;
}

std::pair<std::string, std::string> splitCoreSlotKey(std::string_view key) {
  const auto at = key.find('_');
  if (at == std::string_view::npos) return {};
  // Everything after the first underscore belongs to the account: "n1_a_2" gives "n1" and "a_2".
  return {std::string(key.substr(0, at)), std::string(key.substr(at + 1))};
}

}  // namespace pc::api_impl::core_manager
