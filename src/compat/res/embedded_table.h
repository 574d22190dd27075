#pragma once

namespace pc::res::detail {

struct EmbeddedEntry {
  const char* path;  // below res/, with "/" separators
  const char* begin;
  const char* end;
};
// Terminated by an entry whose path is null; sorted by path.
extern const EmbeddedEntry kEntries[];

}  // namespace pc::res::detail
