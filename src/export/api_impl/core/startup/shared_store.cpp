/*
 * Chooses the key-value store that start-up will work with and, as a separate step, makes it
 * current together with its credential key provider. Preparing comes first and may fail; only a
 * store it returned should be handed on to become current. A repeated start-up on the same folder
 * gets its open store back if that passes the health check.
 */
#include "export/api_impl/core/startup/shared_store.h"

#include <filesystem>

#include "compat/secure/credential_key.h"
#include "export/api_impl/core/startup/module_log.h"
#include "pkg/kvstore/store.h"
#include "vylog/biz/biz.h"

namespace pc::api_impl::startup {
namespace {

// A provider of another type, or none at all, makes the cast yield null, and a new one is then
// installed.
void InstallKeyProvider(const std::string& appSharedDir, const std::string& envName) {
  auto current = std::dynamic_pointer_cast<secure::FileCredentialKeyProvider>(secure::KeyProvider());
  auto next = std::make_shared<secure::FileCredentialKeyProvider>(appSharedDir, envName);
  if (current && current->path() == next->path()) return;  // keep its cached key
  secure::SetKeyProvider(std::move(next));
}

}  // namespace

std::shared_ptr<kvstore::Store> WorkingSharedStore() {
  auto current = kvstore::Current();
  return current && current->IsOpen() ? current : nullptr;
}

bool IsStoreOf(const kvstore::Store& store, const std::string& kvDir) {
  // Compares text only: "/a/./b" and "/a/b" match after normalising, but symbolic links are not
  // resolved.
  return store.path() ==
         (std::filesystem::path(kvDir) / std::string(kvstore::kFolderName)).lexically_normal().string();
}

std::expected<std::shared_ptr<kvstore::Store>, errs::Error> PrepareSharedStore(const std::string& kvDir) {
  if (auto working = WorkingSharedStore(); working && IsStoreOf(*working, kvDir)) {
    auto err = kvstore::CheckHealth(*working);
    if (!err) return working;
    biz::ProcessWarn("", kModule, "InitAppCfg working kvstore failed its check, reopening err=%v kvDir=%s", err,
                     kvDir);
    kvstore::CloseCurrent();  // the folder can only be opened once it is released
  }
  // Reached for another folder, for no open store, or after the close above; in that last case a
  // failure here leaves the closed store closed.
  return kvstore::OpenSharedKvStore(kvDir);
}

void UseSharedStore(std::shared_ptr<kvstore::Store> store, const std::string& appSharedDir,
                    const std::string& envName) {
  kvstore::MakeCurrent(std::move(store));
  InstallKeyProvider(appSharedDir, envName);
}

}  // namespace pc::api_impl::startup
