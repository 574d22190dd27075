#include "export/api_impl/startup/shared_store.h"

#include <filesystem>
#include <memory>
#include <mutex>

#include "compat/secure/credential_key.h"
#include "pkg/kvstore/store.h"

namespace pc::api_impl::startup {
namespace {

std::mutex g_openMu;  // two start-ups never open the folder at once

std::string StorePath(const std::string& kvDir) {
  return (std::filesystem::path(kvDir) / std::string(kvstore::kFolderName)).lexically_normal().string();
}

void InstallKeyProvider(const std::string& appSharedDir, const std::string& envName) {
  auto current = std::dynamic_pointer_cast<secure::FileCredentialKeyProvider>(secure::KeyProvider());
  auto next = std::make_shared<secure::FileCredentialKeyProvider>(appSharedDir, envName);
  if (current && current->path() == next->path()) return;  // keep its cached key
  secure::SetKeyProvider(std::move(next));
}

}  // namespace

errs::Error OpenSharedStore(const std::string& kvDir, const std::string& appSharedDir, const std::string& envName) {
  std::lock_guard lock(g_openMu);
  auto current = kvstore::Current();
  if (!current || !current->IsOpen() || current->path() != StorePath(kvDir)) {
    if (current) kvstore::CloseCurrent();
    if (auto err = kvstore::GenSharedKvStore(kvDir)) return err;
  }
  InstallKeyProvider(appSharedDir, envName);
  return nullptr;
}

}  // namespace pc::api_impl::startup
