/*
 * Supplies the 256-bit key that seals credentials, keeping it in one file and, after the first
 * successful load, in memory. Key() calls LoadOrCreate under the object's mutex; that loop acts on
 * what ReadKey finds: it returns the key, has CreateKey publish a new one, or moves a damaged file
 * aside, then reads again. A new key is returned only after being read back from its final path,
 * so racing creators end up with the same bytes. The process-wide provider slot has a lock of its
 * own, and KeyProvider gives null until SetKeyProvider has filled it.
 */
#include "compat/secure/credential_key.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <shared_mutex>
#include <utility>

#include <openssl/rand.h>

#include "compat/fs/unique_fd.h"
#include "vylog/vylog.h"

namespace pc::secure {

namespace {

namespace fs = std::filesystem;

std::shared_mutex g_providerMu;
// Never destroyed: tasks still running while the process exits read it.
std::shared_ptr<CredentialKeyProvider>& providerSlot() {
  static auto* slot = new std::shared_ptr<CredentialKeyProvider>();
  return *slot;
}

// Reads errno itself, so it must run straight after the failing call, before any cleanup that
// could overwrite it.
errs::Error SysError(std::string_view what, const std::string& path) {
  return errs::New(std::string(what) + " " + path + ": " + std::strerror(errno));
}

using Fd = ::pc::fs::UniqueFd;

errs::Error MakePrivateDirs(const fs::path& dir) {
  fs::path at;
  // Tries each prefix in turn: /a/b gives "/", "/a" and "/a/b". Folders that already exist keep
  // their mode; only new ones get 0700.
  for (const auto& part : dir) {
    at /= part;
    if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST) return SysError("mkdir", at.string());
  }
  return nullptr;
}

// Missing and damaged are states LoadOrCreate can repair, so they are results; failures it cannot
// repair travel as errors.
enum class ReadResult { kOk, kMissing, kDamaged };

std::expected<ReadResult, errs::Error> ReadKey(const std::string& path, CredentialKey& key) {
  // With O_NOFOLLOW a symbolic link at the final name makes the open fail, which is reported as an
  // error and not as a damaged file.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return ReadResult::kMissing;
    return std::unexpected(SysError("open credential key", path));
  }
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(SysError("stat credential key", path));
  if (!S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(key.size())) return ReadResult::kDamaged;
  // The mask picks the group and other bits: 0644 gives 044 and triggers the change to 0600, while
  // 0600 gives 0.
  if ((st.st_mode & 077) != 0) ::fchmod(fd.get(), 0600);
  size_t got = 0;
  while (got < key.size()) {
    ssize_t n = ::read(fd.get(), key.data() + got, key.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return ReadResult::kDamaged;
    got += static_cast<size_t>(n);
  }
  return ReadResult::kOk;
}

// Writes a fresh key beside the final name, then publishes it with link(): the final file appears
// whole or not at all, and an existing key is never replaced.
errs::Error CreateKey(const std::string& path) {
  CredentialKey key{};
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) return errs::New("credential key: no random bytes");
  std::string tmp;
  Fd fd(-1);
  // O_EXCL refuses a name already in use, so EEXIST is the one failure worth another random name;
  // the loop ends with the first open descriptor.
  for (int i = 0; i < 8 && fd.get() < 0; ++i) {
    uint32_t r = 0;
    RAND_bytes(reinterpret_cast<unsigned char*>(&r), sizeof r);
    tmp = path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(r);
    fd.reset(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0 && errno != EEXIST) return SysError("create credential key", tmp);
  }
  if (fd.get() < 0) return errs::New("create credential key: no free temporary name");
  size_t put = 0;
  while (put < key.size()) {
    ssize_t n = ::write(fd.get(), key.data() + put, key.size() - put);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The error is built before unlink, which may change errno.
      auto err = SysError("write credential key", tmp);
      ::unlink(tmp.c_str());
      return err;
    }
    put += static_cast<size_t>(n);
  }
  // The bytes are flushed before link(), so the final name is not given to a file whose contents
  // are still waiting to reach the disk.
  if (::fsync(fd.get()) != 0) {
    auto err = SysError("sync credential key", tmp);
    ::unlink(tmp.c_str());
    return err;
  }
  const int linked = ::link(tmp.c_str(), path.c_str());
  const int linkErrno = errno;
  ::unlink(tmp.c_str());
  // EEXIST counts as success: another creator published first, and the caller's next ReadKey picks
  // up that key.
  if (linked != 0 && linkErrno != EEXIST) {
    errno = linkErrno;
    return SysError("publish credential key", path);
  }
  return nullptr;
}

}  // namespace

FileCredentialKeyProvider::FileCredentialKeyProvider(std::string dir, std::string envName)
    : dir_(std::move(dir)), path_((fs::path(dir_) / (".credkey_" + envName)).string()) {}

std::expected<CredentialKey, errs::Error> FileCredentialKeyProvider::Key() {
  std::lock_guard lock(mu_);
  if (cached_) return *cached_;
  auto key = LoadOrCreate();
  // Only a success is cached; after an error the next call tries the file again.
  if (key) cached_ = *key;
  return key;
}

std::expected<CredentialKey, errs::Error> FileCredentialKeyProvider::LoadOrCreate() {
  if (dir_.empty() || !fs::path(dir_).is_absolute()) {
    return std::unexpected(errs::New("credential key dir must be an absolute path"));
  }
  if (auto err = MakePrivateDirs(dir_)) return std::unexpected(err);
  // Three passes cover the longest repair: the first moves a damaged file aside, the second finds
  // none and creates one, the third reads it.
  for (int attempt = 0; attempt < 3; ++attempt) {
    CredentialKey key{};
    auto read = ReadKey(path_, key);
    if (!read) return std::unexpected(read.error());
    switch (*read) {
      case ReadResult::kOk:
        return key;
      case ReadResult::kMissing:
        if (auto err = CreateKey(path_)) return std::unexpected(err);
        break;
      case ReadResult::kDamaged: {
        // Values sealed with the lost key stay unreadable either way; keep the damaged file for
        // inspection and start a new key so that new sign-ins can be saved again.
        const std::string aside = path_ + ".damaged";
        vylog::Error(nullptr, "credential key file damaged, starting a new key", errs::New("damaged key file"),
                     {"path", path_, "keptAs", aside});
        if (::rename(path_.c_str(), aside.c_str()) != 0) {
          return std::unexpected(SysError("move damaged credential key", path_));
        }
        break;
      }
    }
  }
  return std::unexpected(errs::New("credential key could not be loaded"));
}

void SetKeyProvider(std::shared_ptr<CredentialKeyProvider> provider) {
  std::unique_lock lock(g_providerMu);
  providerSlot() = std::move(provider);
}

std::shared_ptr<CredentialKeyProvider> KeyProvider() {
  std::shared_lock lock(g_providerMu);
  // Returns a copy of the pointer, so a provider replaced meanwhile lives on until its last user
  // drops it.
  return providerSlot();
}

}  // namespace pc::secure
