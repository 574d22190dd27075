// Writing a whole buffer to a descriptor: write(2) may take less than it was given or be
// interrupted, so every caller that must not lose bytes loops the same way.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace pc::fs {

// True once every byte is written. False on a failed write, with errno telling why (EIO when the
// descriptor took nothing); what was written before stays written.
inline bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace pc::fs
