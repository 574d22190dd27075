/*
 * Opens a path without waiting, proves on the descriptor itself that it is a regular file, and
 * reads bounded pieces from it.
 */
#include "glancer/preview/file_reading.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace glancer {

std::expected<UniqueFd, int> OpenRegularFile(const std::string& path) {
  // Without O_NONBLOCK, opening a FIFO that has no writer would wait here. O_NOCTTY keeps a
  // terminal from becoming the controlling one.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(errno);
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno);
  if (!S_ISREG(st.st_mode)) return std::unexpected(EINVAL);
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return std::unexpected(errno);
  return fd;
}

std::expected<std::string, int> ReadUpTo(int fd, size_t limit) {
  std::string data;
  // Sized for the full limit first, then cut to what was read; at the end of the file the result
  // is empty.
  data.resize(limit);
  size_t filled = 0;
  while (filled < limit) {
    const ssize_t n = ::read(fd, data.data() + filled, limit - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    if (n == 0) break;
    filled += static_cast<size_t>(n);
  }
  data.resize(filled);
  return data;
}

}  // namespace glancer
