#include "compat/fs/file_modes.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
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

using Visit = std::function<errs::Error(const std::string& path, const struct stat& st)>;

// Pre-order walk: a directory is visited before its entries are listed, so a visit may open it.
errs::Error Walk(const std::string& path, const Visit& visit) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return PathError("lstat", path, errno);
  if (S_ISLNK(st.st_mode)) return nullptr;
  if (auto err = visit(path, st)) return err;
  if (!S_ISDIR(st.st_mode)) return nullptr;

  DIR* dir = ::opendir(path.c_str());
  if (!dir) return PathError("open", path, errno);
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const int readErr = errno;
  ::closedir(dir);
  if (readErr != 0) return PathError("readdir", path, readErr);
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    if (auto err = Walk(path == "/" ? path + name : path + "/" + name, visit)) return err;
  }
  return nullptr;
}

}  // namespace

errs::Error ChmodTreeReadonly(std::string_view raw) {
  auto path = Cleaned(raw);
  if (!path) return nullptr;
  return Walk(*path, [](const std::string& p, const struct stat& st) -> errs::Error {
    if (S_ISDIR(st.st_mode)) return nullptr;
    if (::chmod(p.c_str(), kReadOnlyFileMode) != 0) return PathError("chmod", p, errno);
    return nullptr;
  });
}

errs::Error ChmodTreeReadWrite(std::string_view raw) {
  auto path = Cleaned(raw);
  if (!path) return nullptr;
  return Walk(*path, [](const std::string& p, const struct stat& st) -> errs::Error {
    if (S_ISDIR(st.st_mode)) {
      ::chmod(p.c_str(), kDirMode);
      return nullptr;
    }
    if (::chmod(p.c_str(), kReadWriteFileMode) != 0) return PathError("chmod", p, errno);
    return nullptr;
  });
}

errs::Error EnsureWritableForReplace(std::string_view raw) {
  auto path = Cleaned(raw);
  if (!path) return nullptr;
  struct stat st{};
  if (::lstat(path->c_str(), &st) != 0) {
    if (errno == ENOENT) return nullptr;
    return PathError("lstat", *path, errno);
  }
  if (S_ISDIR(st.st_mode)) return ChmodTreeReadWrite(*path);
  if (!S_ISLNK(st.st_mode)) ::chmod(path->c_str(), kReadWriteFileMode);  // a link's target is not ours
  if (::unlink(path->c_str()) != 0 && errno != ENOENT) return PathError("remove", *path, errno);
  return nullptr;
}

}  // namespace pc::fs
