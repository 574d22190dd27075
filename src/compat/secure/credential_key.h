// Where the key that protects credentials at rest comes from. The desktop build keeps one random
// 256-bit key per environment in a private file; another platform may put a key store behind the
// same seam.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "tools/errs/errs.h"

namespace pc::secure {

using CredentialKey = std::array<uint8_t, 32>;

class CredentialKeyProvider {
 public:
  virtual ~CredentialKeyProvider() = default;
  // The same key on every call for the life of the installation.
  virtual std::expected<CredentialKey, errs::Error> Key() = 0;
};

// Keeps the key in `<dir>/.credkey_<envName>` (0600, the folder created 0700 when missing).
// The first caller creates it exclusively; a concurrent creator's key wins and is read back.
class FileCredentialKeyProvider final : public CredentialKeyProvider {
 public:
  FileCredentialKeyProvider(std::string dir, std::string envName);
  std::expected<CredentialKey, errs::Error> Key() override;
  const std::string& path() const { return path_; }

 private:
  std::expected<CredentialKey, errs::Error> LoadOrCreate();

  std::string dir_;
  std::string path_;
  std::mutex mu_;
  std::optional<CredentialKey> cached_;
};

// The process-wide provider; start-up installs it once the shared directory is known.
void SetKeyProvider(std::shared_ptr<CredentialKeyProvider> provider);
std::shared_ptr<CredentialKeyProvider> KeyProvider();

}  // namespace pc::secure
