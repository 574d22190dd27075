/*
 * Copies the embedded emoji images and their guide into the shared directory and answers with the
 * tags and the path of each image. Get serves the cached record or runs Build under the exclusive
 * lock. Build compares the version of the guide on disk with the embedded one and, when they
 * differ, replaces each image and then the guide. The guide on disk thus marks a finished copy,
 * which is why the order of the writes matters.
 */
#include "compat/res/emoji/emoji.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "compat/fs/unique_fd.h"
#include "compat/platform/env.h"
#include "compat/res/embedded.h"
#include "compat/res/read_data.h"
#include "tools/text/text.h"

namespace pc::res {
namespace {

namespace stdfs = std::filesystem;

constexpr std::string_view kGuideName = "emoji_guide.json";

errs::Error ErrnoError(std::string_view what, const std::string& path, int err) {
  return errs::New(std::string(what) + " " + path + ": " + std::strerror(err));
}

// One write may take only part of the bytes, so the loop drops what was taken and goes on with the
// rest; a signal before any byte was written just repeats the call.
errs::Error WriteAll(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return ErrnoError("write", path, errno);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return nullptr;
}

// Writes under a temporary name, flushes and renames into place: a power loss leaves either the
// old file or the whole new one, never a cut one under the real name.
errs::Error ReplaceFile(const stdfs::path& dir, const std::string& name, std::string_view bytes) {
  const std::string target = (dir / name).string();
  // The temporary file lies in the target's own directory, so the rename stays within one file
  // system and can replace the old file in one step.
  const std::string tmp = (dir / ("." + name + ".tmp")).string();
  fs::UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (fd.get() < 0) return ErrnoError("open", tmp, errno);
  // The error is built before this runs, so closing and unlinking cannot disturb the errno it
  // reports.
  auto fail = [&](errs::Error err) {
    fd.reset();
    ::unlink(tmp.c_str());
    return err;
  };
  if (auto err = WriteAll(fd.get(), bytes, tmp)) return fail(err);
  // The mode given to open is cut by the umask and ignored for a leftover temporary file; this
  // sets it exactly.
  if (::fchmod(fd.get(), 0644) != 0) return fail(ErrnoError("chmod", tmp, errno));
  // The contents must be on disk before the rename, or a power loss could leave the real name on
  // an incomplete file.
  if (::fsync(fd.get()) != 0) return fail(ErrnoError("fsync", tmp, errno));
  fd.reset();
  if (::rename(tmp.c_str(), target.c_str()) != 0) return fail(ErrnoError("rename", target, errno));
  return nullptr;
}

// The renames reach the disk with the directory.
void SyncDir(const stdfs::path& dir) {
  fs::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());
}

// The version of the guide on disk, or nothing when it is missing, unreadable or does not parse;
// Build takes all of these as a reason to copy.
std::optional<int64_t> ExtractedVersion(const stdfs::path& dir) {
  std::error_code ec;
  const auto path = dir / kGuideName;
  const auto size = stdfs::file_size(path, ec);
  if (ec) return std::nullopt;
  std::string bytes(size, '\0');
  fs::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    // The file may end before the size read earlier; what was read so far is then parsed.
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);
  EmojiGuide guide;
  if (jsonx::Read(bytes, guide)) return std::nullopt;
  return guide.version;
}

}  // namespace

EmojiExtractor::EmojiExtractor(std::function<std::string()> sharedDir) : sharedDir_(std::move(sharedDir)) {}

std::expected<EmojiInfos, errs::Error> EmojiExtractor::Get() {
  {
    std::shared_lock lock(mu_);
    if (cached_) return *cached_;
  }
  std::unique_lock lock(mu_);
  // Another thread may have filled the cache between the release of the shared lock and this one.
  if (cached_) return *cached_;
  auto built = Build();
  // Only a success is kept, so the next Get after a failure tries again.
  if (built) cached_ = *built;
  return built;
}

std::expected<EmojiInfos, errs::Error> EmojiExtractor::Build() {
  const std::string shared = sharedDir_ ? sharedDir_() : std::string();
  if (text::IsBlank(shared)) return std::unexpected(errs::New("basePath empty"));
  const stdfs::path dir = stdfs::path(shared) / "_dont_del_res_" / "emoji";
  std::error_code ec;
  stdfs::create_directories(dir, ec);
  if (ec) return std::unexpected(errs::New("mkdir " + dir.string() + ": " + ec.message()));
  ::chmod(dir.c_str(), 0755);

  const auto guideBytes = Find("emoji/" + std::string(kGuideName));
  if (!guideBytes) return std::unexpected(ErrNotFound());
  EmojiGuide guide;
  if (auto err = jsonx::Read(*guideBytes, guide)) return std::unexpected(err);

  // An empty optional equals no version, and a newer guide on disk also counts as different, so
  // both lead to a copy.
  if (ExtractedVersion(dir) != guide.version) {
    for (const auto& [tag, file] : guide.images) {
      // File names come from the embedded guide; one that is not a plain name would land outside.
      if (file.find('/') != std::string::npos || !IsPlainRelativePath(file)) {
        return std::unexpected(errs::New("emoji image name invalid: " + file));
      }
      auto bytes = Find("emoji/" + file);
      if (!bytes) return std::unexpected(ErrNotFound());
      if (auto err = ReplaceFile(dir, file, *bytes)) return std::unexpected(err);
    }
    // The guide goes last: while it is missing or old, the next start copies everything again.
    SyncDir(dir);
    if (auto err = ReplaceFile(dir, std::string(kGuideName), *guideBytes)) return std::unexpected(err);
    SyncDir(dir);
  }

  EmojiInfos infos;
  infos.list = guide.tags;
  // The paths follow from the guide's names; the directory itself is not looked at here.
  for (const auto& [tag, file] : guide.images) infos.paths[tag] = (dir / file).string();
  return infos;
}

std::expected<EmojiInfos, errs::Error> GetEmojiInfos() {
  static auto* extractor = new EmojiExtractor(&platform::GetAppSharedDir);  // reached until process exit
  return extractor->Get();
}

}  // namespace pc::res
