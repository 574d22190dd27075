/*
 * Copies files through raw descriptors and derives temporary names from a source path. A failed
 * copy leaves what was already written in the destination.
 */
#include "pkg/utils/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "pkg/utils/ids.h"

namespace pc::utils {
namespace {

errs::Error ErrnoError(std::string_view op, const std::string& path, int err) {
  return errs::WithStack(errs::New(std::string(op) + " " + path + ": " + std::strerror(err)), 1);
}

// Closes on scope exit, which covers each early return in CopyFile. It has no copy guard, so a
// copy would close the descriptor twice.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::pair<int64_t, errs::Error> CopyFile(const std::string& src, const std::string& dst) {
  Fd in{::open(src.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) return {0, ErrnoError("open", src, errno)};
  Fd out{::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
  if (out.fd < 0) return {0, ErrnoError("open", dst, errno)};
  int64_t copied = 0;
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(in.fd, buf, sizeof buf);
    if (n < 0) {
      // A signal interrupted the call before any data moved, so it is retried.
      if (errno == EINTR) continue;
      return {copied, ErrnoError("read", src, errno)};
    }
    if (n == 0) break;
    // write may accept fewer bytes than asked; the loop continues from off until the whole chunk
    // is out.
    for (ssize_t off = 0; off < n;) {
      ssize_t w = ::write(out.fd, buf + off, static_cast<size_t>(n - off));
      if (w < 0) {
        if (errno == EINTR) continue;
        return {copied, ErrnoError("write", dst, errno)};
      }
      off += w;
      copied += w;
    }
  }
  return {copied, nullptr};
}

std::string FileTmpPath(std::string_view sourcePath, std::string_view prefix) {
  std::string_view base = sourcePath;
  // Directories are cut off first, so a dot in "a.b/c" is not taken for an extension.
  if (auto slash = base.rfind('/'); slash != std::string_view::npos) base.remove_prefix(slash + 1);
  std::string_view ext;
  if (auto dot = base.rfind('.'); dot != std::string_view::npos) ext = base.substr(dot);
  return std::string(prefix) + Md5(sourcePath) + std::string(ext);
}

}  // namespace pc::utils
