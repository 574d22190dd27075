// What the preview needs to know of a file before showing it: which kind of content view fits,
// and the name, size and type the information panel shows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace glancer {

enum class ContentKind { kImage, kText, kOther };

struct FileFacts {
  std::string name;                 // last path component
  std::optional<uint64_t> size;     // bytes of a regular file
  std::string contentType;          // such as "image/png" or "inode/directory"; empty when not found
  std::string problem;              // why the file could not be examined, empty when it could
  ContentKind kind = ContentKind::kOther;
};

// Examines the file at `path` (links followed), reading at most its first few kilobytes to tell
// the content type.
FileFacts InspectFile(const std::string& path);

}  // namespace glancer
