/*
 * Finds embedded files by walking a table up to the entry with a null path, either by whole path
 * or by prefix.
 */
#include "compat/res/embedded.h"

#include "compat/res/embedded_table.h"

namespace pc::res {

std::optional<std::string_view> Find(std::string_view path) {
  if (path.starts_with("res/")) path.remove_prefix(4);
  for (const detail::EmbeddedEntry* e = detail::kEntries; e->path; ++e) {
    if (path == e->path) return std::string_view(e->begin, static_cast<size_t>(e->end - e->begin));
  }
  return std::nullopt;
}

std::vector<std::string> List(std::string_view prefix) {
  std::vector<std::string> out;
  for (const detail::EmbeddedEntry* e = detail::kEntries; e->path; ++e) {
    if (std::string_view(e->path).starts_with(prefix)) out.emplace_back(e->path);
  }
  // The table is sorted by path, so the result is sorted without further work.
  return out;
}

}  // namespace pc::res
