/*
 * Counts unread rows per joined space, stores the counts, and tells the host what differs from
 * what it was last told. Counting flows from one database query through the exclusion of the open
 * conversation to the joined-space filter, and snapshotJoinedSpaceUnread adds the write to the
 * key-value store. reportSpaceUnreadCountsNow compares that result with the told state kept on the
 * instance under spaceUnreadMu, and updates this state after the events have been queued. Nodes
 * that are not the active, signed-in core are answered from the stored counts instead.
 */
#include "export/api_impl/conv/unread_reports/space_unread_report.h"

#include <algorithm>
#include <vector>

#include "export/api_impl/conv/active/active_state.h"
#include "export/api_impl/conv/active/conv_unique.h"
#include "export/api_impl/conv/unread_reports/folder_unread.h"
#include "export/api_impl/conv/unread_reports/unread_events.h"
#include "export/api_impl/conv/unread_reports/unread_store.h"
#include "export/api_impl/core/manager/core_manager.h"
#include "export/api_impl/core/runtime/engine_access.h"
#include "export/api_impl/listener/host/active_instance.h"
#include "export/api_impl/listener/host/slot_of_instance.h"
#include "export/api_impl/space/joined/snapshot.h"
#include "pkg/ccontext/ccontext.h"
#include "pkg/executor/executor.h"
#include "tools/text/text.h"

namespace pc::api_impl::unread_reports {
namespace {

// An instance without a userCtx counts as signed out, and its login status is then not asked for.
bool engineSignedIn(const core::CoreInstance& inst, std::string_view operationId) {
  return inst.userCtx && inst.getOmbrixLoginStatus(operationId) == engine::LoginStatus::Logged;
}

bool isTheActiveInstance(const core::CoreInstance& inst) { return listener::activeInstance().get() == &inst; }

// The signed-in node list carries each node's total: announce it again, off the report's task.
void announceLoginedNodes(const std::string& operationId) {
  // When no task can be started, the announcement runs on the calling task, so it is delayed
  // rather than lost. The id is captured by copy because the task may outlive the caller's string.
  if (auto err = executor::Go([operationId] { core_manager::emitLoginedNodesChanged(operationId); })) {
    core_manager::emitLoginedNodesChanged(operationId);
  }
}

}  // namespace

UnreadIdentity spaceUnreadIdentity(const core::CoreInstance& inst) {
  UnreadIdentity id;
  id.nodeId = inst.selectNodeId();
  {
    // The shared lock covers only the read of accountID and is released before the routing lookup
    // below, which runs without inst.mu held.
    std::shared_lock lock(inst.mu);
    id.accountId = text::Trimmed(inst.accountID);
  }
  if (id.accountId.empty()) id.accountId = text::Trimmed(listener::accountIDForRouting(&inst));
  return id;
}

std::optional<model_struct::LocalConversation> loadActiveLocalConversation(const core::CoreInstance& inst) {
  const auto active = conv_active::getActiveConv(inst);
  if (!active) return std::nullopt;
  auto db = engine_runtime::engineDB(inst);
  if (!db) return std::nullopt;
  // The read is bound to the conversation's own space, which may differ from the interface space;
  // the lookup would otherwise not be tied to the space the row belongs to.
  const auto ctx = ccontext::WithBoundSpaceId(ccontext::Context::Background(), conv_active::effectiveConvSpace(*active));
  auto row = db->GetConversation(ctx.get(), active->convId, active->convType);
  if (!row) return std::nullopt;
  return std::move(*row);
}

space_unread::SpaceCounts loadSpaceUnreadCounts(const core::CoreInstance& inst) {
  auto db = engine_runtime::engineDB(inst);
  if (!db) return {};
  auto ctx = ccontext::Context::Background();
  auto raw = db->SumCountableUnreadBySpace(ctx.get());
  if (!raw) {
    // A failed query gives the same empty result as a missing database, so callers go on with zero
    // counts; the log line is the only trace that tells the two apart.
    inst.LogW("", "unread_reports", "space unread query failed err=%v", raw.error());
    return {};
  }
  space_unread::SpaceCounts counts = std::move(*raw);
  auto active = loadActiveLocalConversation(inst);
  // A null pointer stands for no open conversation or no stored row. The exclusion works on the
  // raw counts, before they are filtered to the joined spaces and summed, so the space badge and
  // the total both see it.
  space_unread::applyActiveSpaceExclusion(counts, inst.uiSpaceId(), active ? &*active : nullptr);
  return counts;
}

std::set<std::string> joinedBadgeSpacesOf(std::string_view nodeId, std::string_view accountId) {
  const auto snapshot = joined_space::loadJoinedSpaceSnapshot(nodeId, accountId);
  std::vector<std::string> ids;
  for (const auto& item : snapshot.list) ids.push_back(joined_space::joinedItemSpaceId(item));
  return space_unread::joinedBadgeSpaces(ids);
}

space_unread::JoinedSpaceUnread countJoinedSpaceUnread(const core::CoreInstance& inst) {
  const UnreadIdentity id = spaceUnreadIdentity(inst);
  // The shown space may not be in the stored list yet (selected before the list was fetched): it
  // counts as joined, or "all", its space badge and the total would each tell a different story.
  auto spaces = joinedBadgeSpacesOf(id.nodeId, id.accountId);
  spaces.insert(inst.uiSpaceId());
  return space_unread::joinedSpaceUnread(loadSpaceUnreadCounts(inst), spaces);
}

int32_t shownSpaceCount(const core::CoreInstance& inst, const space_unread::JoinedSpaceUnread& counts) {
  // A lookup with find keeps the map unchanged and turns a missing space into 0.
  auto it = counts.counts.find(inst.uiSpaceId());
  return it != counts.counts.end() ? it->second : 0;
}

int32_t currentSpaceBadgeUnread(const core::CoreInstance* inst) {
  if (!inst) return 0;
  return shownSpaceCount(*inst, countJoinedSpaceUnread(*inst));
}

space_unread::JoinedSpaceUnread snapshotJoinedSpaceUnread(const core::CoreInstance& inst) {
  // The identity read here supplies the key for every count and for the total stored below, so one
  // snapshot lands under one node and account.
  const UnreadIdentity id = spaceUnreadIdentity(inst);
  auto now = countJoinedSpaceUnread(inst);
  for (const auto& [space, count] : now.counts) saveSpaceUnreadKV(id.nodeId, id.accountId, space, count);
  saveSpaceUnreadNodeKV(id.nodeId, id.accountId, now.total);
  return now;
}

std::map<std::string, int32_t> resolveJoinedSpaceUnreadMap(const core::CoreInstance* inst, std::string_view nodeId,
                                                           std::string_view accountId) {
  if (text::IsBlank(nodeId) || text::IsBlank(accountId)) return {};
  // Only the active, signed-in core is counted live, and this path also refreshes the stored
  // counts. Any other caller, including one with a null instance, falls through to the stored
  // values.
  if (inst && isTheActiveInstance(*inst) && engineSignedIn(*inst, "")) return snapshotJoinedSpaceUnread(*inst).counts;
  std::map<std::string, int32_t> out;
  for (const auto& space : joinedBadgeSpacesOf(nodeId, accountId)) {
    // Each joined space gets an entry even if nothing was stored: with "main" stored as 4 and a
    // second space never stored, the result holds 4 and 0.
    out[space] = loadSpaceUnreadKV(nodeId, accountId, space).value_or(0);
  }
  return out;
}

void reportSpaceUnreadCountsNow(core::CoreInstance& inst, const std::string& operationId, bool force) {
  if (!engineSignedIn(inst, operationId)) return;
  const UnreadIdentity id = spaceUnreadIdentity(inst);
  // Both ids form the storage keys and the event payload, so a report without one of them stops
  // before anything is counted or written.
  if (id.nodeId.empty() || id.accountId.empty()) return;
  const auto now = snapshotJoinedSpaceUnread(inst);

  space_unread::SpaceCounts last;
  int32_t lastTotal = 0;
  bool totalReported = false;
  {
    // The told state is copied out so that spaceUnreadMu is not held while the events are queued
    // and the folder count is stored.
    std::lock_guard lock(inst.spaceUnreadMu);
    last = inst.spaceUnreadLast;
    lastTotal = inst.spaceUnreadNode;
    totalReported = inst.spaceUnreadNodeSet;
  }
  const auto plan = space_unread::planSpaceUnreadReport(last, lastTotal, totalReported, now, force);

  // Reports run one at a time on the unread queue, so nothing else writes the told state meanwhile.
  std::map<std::string, int32_t> told;
  for (const auto& [space, count] : plan.spaceEvents) {
    // A space enters told only when its event was queued. One that was refused keeps its old entry
    // in spaceUnreadLast, so the next comparison still sees the difference.
    if (emitSpaceUnreadCountChanged(inst, operationId, id.nodeId, space, count)) told[space] = count;
  }
  storeAndReportFolderUnread(inst, operationId, id.nodeId, id.accountId, "all", shownSpaceCount(inst, now), force);
  bool totalTold = false;
  if (plan.totalEvent) {
    totalTold = emitTotalUnreadCountChanged(inst, operationId, now.total);
    announceLoginedNodes(operationId);
  }

  std::lock_guard lock(inst.spaceUnreadMu);
  for (const auto& [space, count] : told) {
    // A told space missing from the current counts is no longer joined, so its entry is removed
    // rather than kept at 0. If told holds "main" at 3 and a left space at 0, "main" is recorded
    // as 3 and the other entry is erased.
    if (now.counts.contains(space)) {
      inst.spaceUnreadLast[space] = count;
    } else {
      inst.spaceUnreadLast.erase(space);
    }
  }
  // The total and its set flag change together, and only after a queued event; until the first one
  // succeeds, the flag keeps saying that no total was ever reported.
  if (totalTold) {
    inst.spaceUnreadNode = now.total;
    inst.spaceUnreadNodeSet = true;
  }
}

}  // namespace pc::api_impl::unread_reports
