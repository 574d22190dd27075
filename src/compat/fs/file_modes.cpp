#include "compat/fs/file_modes.h"
#include "compat/fs/file_modes_hook.h"
#include "compat/fs/unique_fd.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pc::fs {

namespace {

errs::Error PathError(std::string_view op, const std::string& path, int err) {
  return errs::New(std::string(op) + " " + path + ": " + std::strerror(err));
}

// The lexically cleaned path, or none for a blank path or ".".
std::optional<std::string> Cleaned(std::string_view raw) {
  if (raw.find_first_not_of(" \t\n\r\v\f") == std::string_view::npos) return std::nullopt;
  std::string p = std::filesystem::path(raw).lexically_normal().string();
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p.empty() || p == ".") return std::nullopt;
  return p;
}

std::function<void(const std::string&)>& EntryExaminedHook() {
  static std::function<void(const std::string&)> hook;
  return hook;
}

using Fd = UniqueFd;

// A descriptor on the entry itself: a link is opened as the link, never followed. It needs no
// right on the object, so entries of any mode can be examined and changed.
int OpenEntry(int dirFd, const char* name) { return ::openat(dirFd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC); }

// Changes the mode of the very object `fd` holds. fchmod refuses path-only descriptors; their
// /proc link resolves to the same inode whatever the name in the tree points at by now.
int ChangeMode(int fd, mode_t mode) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return ::chmod(self.c_str(), mode);
}

// The entry's descriptor, examined; none (and no error) for a link.
using Visit = std::function<errs::Error(int fd, const std::string& path, const struct stat& st)>;

// Pre-order walk on descriptors: an entry is opened as itself, examined and changed through that
// descriptor, and a directory is listed and descended through it, so an entry or a directory on
// the way swapped for a link meanwhile can never redirect a change. A directory is visited before
// it is listed, so a visit may make it readable.
errs::Error WalkAt(int dirFd, const std::string& name, const std::string& path, const Visit& visit) {
  Fd entry(OpenEntry(dirFd, name.c_str()));
  if (entry.get() < 0) return PathError("open", path, errno);
  struct stat st{};
  if (::fstat(entry.get(), &st) != 0) return PathError("stat", path, errno);
  if (S_ISLNK(st.st_mode)) return nullptr;
  if (auto& hook = EntryExaminedHook()) hook(path);
  if (auto err = visit(entry.get(), path, st)) return err;
  if (!S_ISDIR(st.st_mode)) return nullptr;

  Fd listingFd(::openat(entry.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (listingFd.get() < 0) return PathError("open", path, errno);
  DIR* dir = ::fdopendir(listingFd.get());
  if (!dir) return PathError("open", path, errno);
  listingFd.release();
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  const int readErr = errno;
  ::closedir(dir);
  if (readErr != 0) return PathError("readdir", path, readErr);
  std::sort(names.begin(), names.end());
  for (const auto& n : names) {
    if (auto err = WalkAt(entry.get(), n, path == "/" ? path + n : path + "/" + n, visit)) return err;
  }
  return nullptr;
}

errs::Error Walk(const std::string& path, const Visit& visit) { return WalkAt(AT_FDCWD, path, path, visit); }

}  // namespace

errs::Error ChmodTreeReadonly(std::string_view raw) {
  auto path = Cleaned(raw);
  if (!path) return nullptr;
  return Walk(*path, [](int fd, const std::string& p, const struct stat& st) -> errs::Error {
    if (S_ISDIR(st.st_mode)) return nullptr;
    if (ChangeMode(fd, kReadOnlyFileMode) != 0) return PathError("chmod", p, errno);
    return nullptr;
  });
}

errs::Error ChmodTreeReadWrite(std::string_view raw) {
  auto path = Cleaned(raw);
  if (!path) return nullptr;
  return Walk(*path, [](int fd, const std::string& p, const struct stat& st) -> errs::Error {
    if (S_ISDIR(st.st_mode)) {
      ChangeMode(fd, kDirMode);
      return nullptr;
    }
    if (ChangeMode(fd, kReadWriteFileMode) != 0) return PathError("chmod", p, errno);
    return nullptr;
  });
}

namespace testing_hooks {

void SetEntryExaminedHook(std::function<void(const std::string& path)> hook) { EntryExaminedHook() = std::move(hook); }

}  // namespace testing_hooks

errs::Error EnsureWritableForReplace(std::string_view raw) {
  auto path = Cleaned(raw);
  if (!path) return nullptr;
  Fd entry(OpenEntry(AT_FDCWD, path->c_str()));
  if (entry.get() < 0) {
    if (errno == ENOENT) return nullptr;
    return PathError("open", *path, errno);
  }
  struct stat st{};
  if (::fstat(entry.get(), &st) != 0) return PathError("stat", *path, errno);
  if (S_ISDIR(st.st_mode)) return ChmodTreeReadWrite(*path);
  if (!S_ISLNK(st.st_mode)) ChangeMode(entry.get(), kReadWriteFileMode);  // a link's target is not ours
  if (::unlink(path->c_str()) != 0 && errno != ENOENT) return PathError("remove", *path, errno);
  return nullptr;
}

}  // namespace pc::fs
