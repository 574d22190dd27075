#pragma once

namespace pc::jumpurl::detail {

struct RegistryFileEntry {
  const char* path;
  const char* begin;
  const char* end;
};
// Terminated by an entry whose path is null.
extern const RegistryFileEntry kRegistryFiles[];

}  // namespace pc::jumpurl::detail
