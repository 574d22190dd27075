/*
 * Looks up accounts in two maps of the instance, trimming the id first and holding the instance's
 * lock in shared mode for the lookup.
 */
#include "export/api_impl/core/instance/relation_cache_reads.h"

#include <mutex>
#include <shared_mutex>
#include <string>

#include "pkg/ccontext/trim.h"

namespace pc::api_impl::core {

std::optional<relationAccountCache> relationAccount(const CoreInstance& inst, std::string_view accountId) {
  const std::string id = ccontext::TrimSpace(accountId);
  if (id.empty()) return std::nullopt;
  std::shared_lock lock(inst.mu);
  auto it = inst.selectedSpaceMemberRelationCacheMap.find(id);
  if (it == inst.selectedSpaceMemberRelationCacheMap.end()) return std::nullopt;
  // The entry is copied into the result while the lock is still held, so the caller never holds a
  // reference into a map that a writer may change.
  return it->second;
}

bool hasShowMark(const CoreInstance& inst, std::string_view accountId) {
  const std::string id = ccontext::TrimSpace(accountId);
  if (id.empty()) return false;
  std::shared_lock lock(inst.mu);
  auto it = inst.selectedSpaceShowMarkMap.find(id);
  // Being in the map is not enough: an id stored with false counts as unmarked, just like an
  // absent one.
  return it != inst.selectedSpaceShowMarkMap.end() && it->second;
}

}  // namespace pc::api_impl::core
