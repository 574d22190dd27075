/*
 * Finds a file in the compiled-in table by scanning up to the entry with a null path, and returns
 * a view of its bytes without copying them.
 */
#include "compat/pki/deploy_settings.h"

#include "compat/pki/deploy_table.h"

namespace pc::pki {

std::optional<std::string_view> FindDeploymentFile(std::string_view path) {
  if (path.starts_with("res/")) path.remove_prefix(4);
  for (const detail::DeployEntry* e = detail::kDeployEntries; e->path; ++e) {
    if (path == e->path) return std::string_view(e->begin, static_cast<size_t>(e->end - e->begin));
  }
  return std::nullopt;
}

bool IsDevelopmentBuild() {
#ifdef PC_DEVELOPMENT_BUILD
  return true;
#else
  return false;
#endif
}

}  // namespace pc::pki
