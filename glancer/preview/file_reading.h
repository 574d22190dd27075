// Reading the previewed file. Only regular files are read: a path naming a FIFO or a device must
// not block the main thread, so the file is opened without waiting and checked before any read.
#pragma once

#include <cstddef>
#include <expected>
#include <string>

#include "glancer/preview/unique_fd.h"

namespace glancer {

// A descriptor for reading the regular file at `path` (links followed); the error is an errno
// value, EINVAL when the path names something other than a regular file.
std::expected<UniqueFd, int> OpenRegularFile(const std::string& path);

// Reads until `limit` bytes or the end of the file.
std::expected<std::string, int> ReadUpTo(int fd, size_t limit);

}  // namespace glancer
