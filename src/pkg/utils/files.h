// File helpers of the engine.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "tools/errs/errs.h"

namespace pc::utils {

// Copies every byte of `src` into `dst` (created 0644 when missing, emptied when present);
// returns the bytes copied so far and the first error. Both files are closed in every case.
std::pair<int64_t, errs::Error> CopyFile(const std::string& src, const std::string& dst);

// prefix + Md5(source path) + the extension of the path's last element (dot included; nothing
// when that element has no dot). No separator is inserted after the prefix.
std::string FileTmpPath(std::string_view sourcePath, std::string_view prefix);

}  // namespace pc::utils
