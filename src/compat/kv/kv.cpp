/*
 * Folds scope, environment and key into one stored key and passes the operation to the current
 * store. GetBytes, PutBytes and Delete wrap the key first, while GetRaw and PutRaw take it as
 * given. The store is fetched on each call, and the environment type comes from a replaceable
 * source shared under a lock.
 */
#include "compat/kv/kv.h"

#include <mutex>
#include <shared_mutex>

#include "pkg/kvstore/store.h"

namespace pc::kv {

namespace {

std::shared_mutex g_envMu;
// Never destroyed: tasks still running while the process exits read it.
std::function<int32_t()>& envSource() {
  static auto* slot = new std::function<int32_t()>();
  return *slot;
}

std::string_view TrimBlank(std::string_view s) {
  constexpr std::string_view ws = " \t\n\r\v\f";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

errs::Error NotReady() { return errs::WithStack(errs::New("kvstore not ready"), 1); }

}  // namespace

std::string_view EnvName(int32_t envType) {
  switch (envType) {
    case 1: return "pre";
    case 3: return "dev";
    default: return "prod";
  }
}

void SetEnvTypeSource(std::function<int32_t()> source) {
  std::unique_lock lock(g_envMu);
  envSource() = std::move(source);
}

int32_t CurrentEnvType() {
  std::shared_lock lock(g_envMu);
  // The source runs while the shared lock is held, so it cannot be replaced mid-call; it must not
  // call SetEnvTypeSource itself, which would deadlock.
  return envSource() ? envSource()() : 3;
}

// With type 3, scope " app_ver " and key "k" give "app_ver_dev_k", and a blank scope gives
// "_dev_k". The type is read on each call, so once it changes, values stored under the former
// environment are no longer found.
std::string WrapKey(std::string_view scope, std::string_view key) {
  std::string out(TrimBlank(scope));
  out += '_';
  out += EnvName(CurrentEnvType());
  out += '_';
  out += key;
  return out;
}

std::expected<std::string, errs::Error> GetRaw(std::string_view storedKey) {
  auto store = kvstore::Current();
  if (!store) return std::unexpected(NotReady());
  return store->Get(storedKey);
}

errs::Error PutRaw(std::string_view storedKey, std::optional<std::string_view> bytes) {
  auto store = kvstore::Current();
  if (!store) return NotReady();
  return store->Put(storedKey, bytes);
}

std::expected<std::string, errs::Error> GetBytes(std::string_view scope, std::string_view key) {
  return GetRaw(WrapKey(scope, key));
}

errs::Error PutBytes(std::string_view scope, std::string_view key, std::optional<std::string_view> bytes) {
  return PutRaw(WrapKey(scope, key), bytes);
}

errs::Error Delete(std::string_view scope, std::string_view key) {
  auto store = kvstore::Current();
  if (!store) return NotReady();
  return store->Delete(WrapKey(scope, key));
}

bool IsNotFound(const errs::Error& err) { return kvstore::IsNotFound(err); }

}  // namespace pc::kv
