#include "export/api_impl/msg/files/file_profile.h"

#include <dirent.h>
#include <sys/stat.h>

#include <memory>
#include <vector>

namespace pc::api_impl::msg_files {
namespace {

// The last element, as a path's base name: trailing separators do not count.
std::string baseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return ".";
  if (path == "/") return "/";
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The size of a regular file (links followed); 0 for anything else or on failure.
int64_t regularFileSize(std::string_view path) {
  if (path.empty()) return 0;
  struct stat st {};
  if (::stat(std::string(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<int64_t>(st.st_size);
}

}  // namespace

FileProfile fileProfile(std::string_view path) { return {baseName(path), regularFileSize(path)}; }

int64_t folderSize(std::string_view path) {
  if (path.empty()) return 0;
  int64_t total = 0;
  // Directories still to read; a list rather than recursion, so a deep tree cannot exhaust the stack.
  std::vector<std::string> pending{std::string(path)};
  while (!pending.empty()) {
    const std::string dir = std::move(pending.back());
    pending.pop_back();
    std::unique_ptr<DIR, int (*)(DIR*)> handle(::opendir(dir.c_str()), &::closedir);
    if (!handle) continue;
    while (const dirent* entry = ::readdir(handle.get())) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      std::string child = dir + "/" + std::string(name);
      struct stat st {};
      if (::lstat(child.c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        pending.push_back(std::move(child));
      } else {
        total += static_cast<int64_t>(st.st_size);
      }
    }
  }
  return total;
}

int64_t snapshotSize(const vymodel::Image& image) { return image.size > 0 ? image.size : regularFileSize(image.path); }

void fillImageMeta(vymodel::Image& image) {
  if (image.size == 0) image.size = regularFileSize(image.path);
}

}  // namespace pc::api_impl::msg_files
