/*
 * Builds the keys of two areas of the store and reads or writes under them. Remote entries are
 * only read here, while the host's values are read and written through the same hostKvKey, so a
 * stored key is found again.
 */
#include "export/api_impl/node_admin/config_getters/config_store.h"

#include "compat/kv/kv.h"
#include "pkg/ccontext/trim.h"

namespace pc::api_impl::config_getters {
namespace {

// For example, " theme " becomes "app_theme".
std::string hostKvKey(std::string_view key) { return "app_" + ccontext::TrimSpace(key); }

}  // namespace

std::string remoteCfgKey(std::string_view ns, std::string_view key) {
  return ccontext::TrimSpace(ns) + "_" + ccontext::TrimSpace(key);
}

std::string remoteCfgValue(std::string_view ns, std::string_view key) {
  auto value = kv::GetBytes(kv::kScopeRemoteCfg, remoteCfgKey(ns, key));
  return value ? *value : std::string();
}

std::string kvstGetData(std::string_view key, std::string_view fallback) {
  auto value = kv::GetBytes(kv::kScopeBlank, hostKvKey(key));
  if (value && !value->empty()) return *value;
  return std::string(fallback);
}

errs::Error kvstPutData(std::string_view key, std::string_view value) {
  return kv::PutBytes(kv::kScopeBlank, hostKvKey(key), value);
}

}  // namespace pc::api_impl::config_getters
