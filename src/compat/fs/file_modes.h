// File-mode helpers for local media and file copies. Walks never follow a symbolic link: links
// are neither changed nor entered, and each entry is changed through a descriptor opened on the
// entry itself, so a link swapped in while the walk runs is not followed either.
#pragma once

#include <sys/types.h>

#include <string_view>

#include "tools/errs/errs.h"

namespace pc::fs {

inline constexpr mode_t kReadOnlyFileMode = 0444;
inline constexpr mode_t kReadWriteFileMode = 0666;
inline constexpr mode_t kDirMode = 0755;

// Every entry under the cleaned path that is not a directory becomes 0444. A blank path or "."
// does nothing; the first error stops the walk.
errs::Error ChmodTreeReadonly(std::string_view path);
// Files 0666, directories 0755 (a directory's failure is ignored; a file's stops the walk).
errs::Error ChmodTreeReadWrite(std::string_view path);
// Clears the way for something new at `path`: a directory is made writable and kept; anything
// else is made writable and removed. A missing path, a blank one and "." do nothing.
errs::Error EnsureWritableForReplace(std::string_view path);

}  // namespace pc::fs
