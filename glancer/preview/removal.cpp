#include "glancer/preview/removal.h"
#include "glancer/preview/removal_hook.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "glancer/preview/log_lines.h"
#include "glancer/preview/unique_fd.h"

namespace glancer {

namespace {

std::unexpected<std::string> SystemError(int err) { return std::unexpected(std::string(std::strerror(err))); }

std::unexpected<std::string> Refused() { return std::unexpected(std::string(lines::kRemoveRefused)); }

std::optional<std::string> Canonical(const std::string& path) {
  if (path.empty() || path.front() != '/') return std::nullopt;
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return std::nullopt;
  return std::string(resolved);
}

// True when `path` is `folder` or lies below it; both canonical.
bool IsWithin(std::string_view path, std::string_view folder) {
  if (folder == "/") return true;
  return path == folder || (path.starts_with(folder) && path.size() > folder.size() && path[folder.size()] == '/');
}

std::function<void(const std::string&)>& ParentCheckedHook() {
  static std::function<void(const std::string&)> hook;
  return hook;
}

// The home directory as the environment names it and as the account database does: a changed
// HOME must not leave the real one unprotected.
std::vector<std::string> HomeDirectories() {
  std::vector<std::string> homes;
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') homes.emplace_back(home);
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr && *pw->pw_dir != '\0') {
    homes.emplace_back(pw->pw_dir);
  }
  return homes;
}

// Deletes everything below the folder `name` of `dirFd`, never following a link: each entry is
// examined as itself, and a folder is entered only through a descriptor that refuses links.
std::expected<void, std::string> RemoveFolderContents(int dirFd, const char* name) {
  const int fd = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return SystemError(errno);
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int err = errno;
    ::close(fd);
    return SystemError(err);
  }
  std::expected<void, std::string> result;
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view entryName = entry->d_name;
    if (entryName == "." || entryName == "..") continue;
    struct stat st{};
    if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      result = SystemError(errno);
      break;
    }
    if (S_ISDIR(st.st_mode)) {
      result = RemoveFolderContents(fd, entry->d_name);
      if (!result) break;
    }
    if (::unlinkat(fd, entry->d_name, S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0) {
      result = SystemError(errno);
      break;
    }
    errno = 0;
  }
  if (result && errno != 0) result = SystemError(errno);
  ::closedir(dir);
  return result;
}

// Opens the canonical folder `parent`, which lies within the canonical `root`, one component at a
// time from the root, refusing links, so a component swapped for a link since the path was
// resolved cannot lead the deletion elsewhere.
std::expected<UniqueFd, std::string> OpenBelowRoot(const std::string& root, const std::string& parent) {
  UniqueFd fd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return SystemError(errno);
  std::string_view rest = std::string_view(parent).substr(root == "/" ? 1 : root.size());
  while (!rest.empty()) {
    if (rest.front() == '/') {
      rest.remove_prefix(1);
      continue;
    }
    const size_t slash = rest.find('/');
    const std::string component(rest.substr(0, slash));
    rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash);
    UniqueFd next(::openat(fd.get(), component.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid()) return SystemError(errno);
    fd = std::move(next);
  }
  return fd;
}

}  // namespace

bool HoldsProtectedFolder(const std::string& folder, const RemovalPolicy& policy) {
  if (folder == "/") return true;
  for (const std::string& home : policy.protectedFolders) {
    if (IsWithin(home, folder)) return true;
  }
  return false;
}

RemovalPolicy RemovalPolicy::FromEnvironment() {
  RemovalPolicy policy;
  for (const std::string& home : HomeDirectories()) {
    std::string folder = Canonical(home).value_or(home);
    if (std::find(policy.protectedFolders.begin(), policy.protectedFolders.end(), folder) ==
        policy.protectedFolders.end()) {
      policy.protectedFolders.push_back(std::move(folder));
    }
  }
  const auto allow = [&policy](std::string folder) {
    auto& list = HoldsProtectedFolder(folder, policy) ? policy.ignoredFolders : policy.allowedFolders;
    if (std::find(list.begin(), list.end(), folder) == list.end()) list.push_back(std::move(folder));
  };
  const char* tmp = std::getenv("TMPDIR");
  if (auto folder = Canonical(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp")) allow(*folder);
  if (const char* roots = std::getenv("GLANCER_REMOVE_ROOTS")) {
    std::string_view list = roots;
    while (!list.empty()) {
      const size_t colon = list.find(':');
      // Relative and missing entries are skipped: they name no folder the host could mean.
      if (auto folder = Canonical(std::string(list.substr(0, colon)))) allow(*folder);
      list.remove_prefix(colon == std::string_view::npos ? list.size() : colon + 1);
    }
  }
  return policy;
}

std::expected<void, std::string> RemovePreviewedPath(const std::string& path, const RemovalPolicy& policy) {
  std::string absolute = path;
  if (!absolute.empty() && absolute.front() != '/') {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return SystemError(errno);
    absolute = std::string(cwd) + "/" + absolute;
  }
  // The last component is kept as given, so a link is deleted as the link; only the folder that
  // holds it is resolved.
  while (absolute.size() > 1 && absolute.back() == '/') absolute.pop_back();
  const size_t slash = absolute.rfind('/');
  if (slash == std::string::npos) return Refused();
  const std::string name = absolute.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return Refused();
  char resolved[PATH_MAX];
  if (::realpath(slash == 0 ? "/" : absolute.substr(0, slash).c_str(), resolved) == nullptr) return SystemError(errno);
  const std::string parent = resolved;
  const std::string target = (parent == "/" ? "" : parent) + "/" + name;

  const std::string* root = nullptr;
  for (const std::string& folder : policy.allowedFolders) {
    if (!HoldsProtectedFolder(folder, policy) && IsWithin(parent, folder)) {
      root = &folder;
      break;
    }
  }
  if (root == nullptr) return Refused();
  for (const auto* folders : {&policy.allowedFolders, &policy.protectedFolders}) {
    for (const std::string& folder : *folders) {
      if (IsWithin(folder, target)) return Refused();
    }
  }

  if (auto& hook = ParentCheckedHook()) hook(parent);
  auto parentFd = OpenBelowRoot(*root, parent);
  if (!parentFd) return std::unexpected(parentFd.error());
  struct stat st{};
  if (::fstatat(parentFd->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return SystemError(errno);
  if (S_ISDIR(st.st_mode)) {
    if (auto emptied = RemoveFolderContents(parentFd->get(), name.c_str()); !emptied) return emptied;
  }
  if (::unlinkat(parentFd->get(), name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0) return SystemError(errno);
  return {};
}

namespace testing_hooks {

void SetParentCheckedHook(std::function<void(const std::string& parent)> hook) {
  ParentCheckedHook() = std::move(hook);
}

}  // namespace testing_hooks
}  // namespace glancer
