/*
 * Keeps the instance's map of accounts that carry a show mark in the selected space, and announces
 * the conversations whose mark changed. A rebuild parses the cached role mark list into a fresh
 * map, swaps it in under inst.mu, compares old with new and sends one notification per differing
 * account.
 */
#include <mutex>
#include <shared_mutex>

#include "compat/systemcfg/systemcfg.h"
#include "export/api_impl/conv/events/conv_change_events.h"
#include "export/api_impl/core/guard/inst_ctx.h"
#include "export/api_impl/frd/relation_cache/relation_cache.h"
#include "pkg/ccontext/trim.h"

namespace pc::api_impl::relation_cache {

std::map<std::string, bool> showMarkMapFromRoleMarkListJSON(std::string_view raw) {
  std::map<std::string, bool> marks;
  for (const auto& mark : systemcfg::ParseRoleMarkList(raw)) {
    for (const auto& accountId : mark.AccountIdList) {
      std::string id = ccontext::TrimSpace(accountId);
      if (!id.empty()) marks[std::move(id)] = true;
    }
  }
  return marks;
}

// Compares keys only, which is enough because the maps built here hold nothing but true. Going
// from {a, b} to {b, c} gives a, then c.
std::vector<std::string> showMarkAccountIdsChanged(const std::map<std::string, bool>& before,
                                                   const std::map<std::string, bool>& after) {
  std::vector<std::string> changed;
  for (const auto& [id, marked] : before) {
    if (!after.contains(id)) changed.push_back(id);
  }
  for (const auto& [id, marked] : after) {
    if (!before.contains(id)) changed.push_back(id);
  }
  return changed;
}

void rebuildSelectedSpaceShowMarkMap(CoreInstance& inst, std::string_view nodeId) {
  const std::string node = ccontext::TrimSpace(nodeId);
  const auto raw = systemcfg::LoadRoleMarkListCache(node, inst.uiSpaceId());
  // Without a cached list the new map is empty, so each account marked before counts as changed
  // and loses its mark.
  std::map<std::string, bool> next = raw ? showMarkMapFromRoleMarkListJSON(*raw) : std::map<std::string, bool>{};
  std::map<std::string, bool> before;
  {
    // Only the swap is done under the lock; comparing and notifying work on local copies after it
    // is released.
    std::unique_lock lock(inst.mu);
    before = std::move(inst.selectedSpaceShowMarkMap);
    inst.selectedSpaceShowMarkMap = next;
  }
  const std::vector<std::string> changed = showMarkAccountIdsChanged(before, next);
  if (changed.empty()) return;
  const auto ctx = guard::instCtx(&inst, kRoleMarkShowOp);
  for (const auto& id : changed) {
    conv_events::notifyConversationDisplayChanged(inst, ctx, kRoleMarkShowOp, 100, id);
  }
}

void rebuildSelectedSpaceShowMarkMapIfCurrent(CoreInstance& inst, std::string_view nodeId, std::string_view spaceId) {
  // Drops a rebuild meant for a space that is no longer the selected one.
  if (ccontext::TrimSpace(spaceId) != inst.uiSpaceId()) return;
  rebuildSelectedSpaceShowMarkMap(inst, nodeId);
}

}  // namespace pc::api_impl::relation_cache
