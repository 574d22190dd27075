// Process-wide registry of schema files and their record types, filled once per file at start-up
// (imports before the files that import them).
#pragma once

#include <string_view>
#include <vector>

#include "protocol/runtime/record.h"

namespace pc::protocol {

// Registers a file after its imports; registering again is a no-op. Fails (false) when a full
// name is already taken by another file's record.
bool RegisterFile(const FileMeta& file);

const MessageMeta* FindMessage(std::string_view full_name);
const EnumMeta* FindEnum(std::string_view full_name);
const FileMeta* FindFile(std::string_view path);
// Files in registration order.
std::vector<const FileMeta*> RegisteredFiles();

}  // namespace pc::protocol
