/*
 * Decides where an avatar file lies and whether a file counts as an image. The two ids are trimmed
 * and joined into a cache key, the key's MD5 becomes the file name, and the name is placed under
 * the avatar directory. avatarSaveDir merely forms that directory's path and suits lookups, while
 * ensureAvatarSaveDir creates and inspects it and must come before a write. The shared directory
 * is asked for on every call, through a source that sits behind a mutex and can be replaced.
 */
#include "export/api_impl/media/avatar_cache/avatar_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "compat/errcode/errcode.h"
#include "compat/fs/unique_fd.h"
#include "compat/platform/env.h"
#include "export/api_impl/media/temp/media_temp.h"
#include "pkg/utils/ids.h"
#include "tools/text/text.h"

namespace pc::api_impl::avatar_cache {
namespace {

// Keeps the ids apart: without it the pairs "ab", "c" and "a", "bc" would both give the key "abc".
constexpr char kAvatarKeySeparator = '\x1f';
// Enough to tell the formats apart in a log: "ffd8ff" for JPEG, "89504e" for PNG. The validity
// test itself looks at a fourth byte for PNG.
constexpr int kAvatarMagicBytes = 3;

struct AvatarDirHooks {
  std::mutex mu;
  std::function<std::string()> sharedDir;
};
AvatarDirHooks& avatarDirHooks() {
  static AvatarDirHooks hooks;
  return hooks;
}

std::string avatarSharedDir() {
  std::function<std::string()> source;
  {
    std::lock_guard lock(avatarDirHooks().mu);
    // Copied under the lock and called after it, so a source that takes long or sets a new source
    // does not hold up or deadlock on the mutex.
    source = avatarDirHooks().sharedDir;
  }
  return text::Trimmed(source ? source() : platform::GetAppSharedDir());
}

bool looksLikeImageHead(std::string_view head) {
  // The casts matter where char is signed: the byte FF would then be -1 and not equal 0xFF.
  if (head.size() >= 3 && static_cast<unsigned char>(head[0]) == 0xFF && static_cast<unsigned char>(head[1]) == 0xD8 &&
      static_cast<unsigned char>(head[2]) == 0xFF) {
    return true;
  }
  return head.size() >= 4 && static_cast<unsigned char>(head[0]) == 0x89 && head.substr(1, 3) == "PNG";
}

}  // namespace

std::string avatarCacheKey(std::string_view providerId, std::string_view objectKey) {
  std::string key = text::Trimmed(providerId);
  key += kAvatarKeySeparator;
  key += text::TrimSpace(objectKey);
  return key;
}

std::string avatarSaveDir() {
  const std::string shared = avatarSharedDir();
  return shared.empty() ? std::string() : platform::JoinPath(shared, kAvatarDirName);
}

std::expected<std::string, errs::Error> ensureAvatarSaveDir() {
  const std::string shared = avatarSharedDir();
  if (shared.empty()) return std::unexpected(errcode::New(errcode::kFolderGone));
  if (auto err = media_temp::makeDirs(shared)) return std::unexpected(std::move(err));
  const std::string dir = platform::JoinPath(shared, kAvatarDirName);
  // An existing entry is no failure here, as an earlier run may have made the directory. What it
  // really is gets settled by the lstat below.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(errs::New("create " + dir + ": " + std::strerror(errno)));
  }
  struct stat st {};
  // stat would follow a link and report the directory behind it, so the link test needs lstat.
  if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(errs::New("stat " + dir + ": " + std::strerror(errno)));
  if (S_ISLNK(st.st_mode)) return std::unexpected(errs::New(dir + " is a link"));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(errs::New(dir + " is not a directory"));
  return dir;
}

// Hashing gives a name of fixed length without slashes, whatever characters the object key holds.
std::string avatarLocalFileName(std::string_view cacheKey) { return utils::Md5(cacheKey); }

std::string avatarCanonicalPath(const vymodel::AvatarRef& ref) {
  const std::string dir = avatarSaveDir();
  if (dir.empty() || ref.IsEmpty()) return {};
  return platform::JoinPath(dir, avatarLocalFileName(avatarCacheKey(ref)));
}

bool avatarPathInSaveDir(std::string_view path) {
  const std::string dir = avatarSaveDir();
  if (dir.empty() || text::IsBlank(path)) return false;
  // Normalising first resolves dot segments: "dir/x/../y" counts as "dir/y" and passes, while
  // "dir/../y" and the deeper "dir/x/y" do not.
  const std::filesystem::path p = std::filesystem::path(text::Trimmed(path)).lexically_normal();
  return p.has_filename() && p.parent_path() == std::filesystem::path(dir).lexically_normal();
}

std::string fileMagicHex(std::string_view bytes, int n) {
  static constexpr char kHex[] = "0123456789abcdef";
  if (n <= 0) return {};
  std::string out;
  for (size_t i = 0; i < bytes.size() && i < static_cast<size_t>(n); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    out += kHex[b >> 4];
    out += kHex[b & 0xf];
  }
  return out;
}

AvatarFileCheck avatarFileLooksValid(const std::string& path) {
  AvatarFileCheck check;
  if (text::IsBlank(path)) return check;
  // Not through a link, and never blocked by a pipe someone put there.
  fs::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0) return check;
  struct stat st {};
  // Asked of the open descriptor, so type and size belong to the file that is read, even if the
  // path is replaced meanwhile.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return check;
  check.bytes = static_cast<int64_t>(st.st_size);
  char head[4] = {};
  ssize_t n = -1;
  do {
    n = ::pread(fd.get(), head, sizeof head, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return check;
  // A short file gives a short view: two bytes yield four hex digits and no match, an empty file
  // yields an empty magic. The size is set either way.
  const std::string_view got(head, static_cast<size_t>(n));
  check.magic = fileMagicHex(got, kAvatarMagicBytes);
  check.valid = looksLikeImageHead(got);
  return check;
}

namespace testing_hooks {
void SetAvatarSharedDirSource(std::function<std::string()> source) {
  std::lock_guard lock(avatarDirHooks().mu);
  avatarDirHooks().sharedDir = std::move(source);
}
}  // namespace testing_hooks

}  // namespace pc::api_impl::avatar_cache
