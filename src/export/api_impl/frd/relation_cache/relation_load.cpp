/*
 * Fills the in-memory relation cache from the account's store, after sign-in and after a change of
 * space, and then rebuilds the show marks.
 */
#include <mutex>
#include <shared_mutex>

#include "export/api_impl/core/guard/inst_ctx.h"
#include "export/api_impl/frd/relation_cache/engine_relation.h"
#include "export/api_impl/frd/relation_cache/relation_cache.h"
#include "pkg/ccontext/trim.h"

namespace pc::api_impl::relation_cache {

void loadRelationAccountCacheFromDB(CoreInstance& inst) {
  auto relation = engineRelation(inst);
  if (!relation) return;
  auto rows = relation->ListRelationAccounts(guard::instCtx(&inst, kRelationLoadOp));
  if (!rows) {
    inst.LogW(kRelationLoadOp, kRelationLogModule, "load relation account cache failed err=%v", rows.error());
    return;
  }
  // The new map is built without the lock and put in place in one step, so readers see the old
  // entries or the new ones, not a mix. If two ids are equal after trimming, the later row wins.
  std::map<std::string, relationAccountCache> next;
  for (const auto& row : *rows) {
    std::string id = ccontext::TrimSpace(row.AccountId);
    if (!id.empty()) next[std::move(id)] = relationEntryFromRow(row);
  }
  std::unique_lock lock(inst.mu);
  inst.selectedSpaceMemberRelationCacheMap = std::move(next);
}

void loadPersistedRelationCaches(CoreInstance& inst) {
  loadRelationAccountCacheFromDB(inst);
  rebuildSelectedSpaceShowMarkMap(inst, inst.selectNodeId());
}

void reloadSelectedSpaceCachesOnSwitch(CoreInstance& inst) {
  {
    // The entries of the space left behind must not show while the new one loads.
    std::unique_lock lock(inst.mu);
    inst.selectedSpaceMemberRelationCacheMap.clear();
  }
  // If this load fails, the cache stays empty, since it was cleared above.
  loadRelationAccountCacheFromDB(inst);
  rebuildSelectedSpaceShowMarkMap(inst, inst.selectNodeId());
}

}  // namespace pc::api_impl::relation_cache
