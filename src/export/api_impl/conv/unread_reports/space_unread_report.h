// The unread badges of the joined spaces and their total, counted from the engine's local
// conversation rows of every space at once, stored per (node, account) for nodes whose core is not
// active, and reported to the host.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "export/api_impl/core/instance/core_instance.h"
#include "export/api_impl/space/unread/space_unread_counts.h"
#include "pkg/db/model_struct/local_store_tables.h"

namespace pc::api_impl::unread_reports {

// The trimmed selected node; the instance's trimmed account, else the trimmed routing account.
struct UnreadIdentity {
  std::string nodeId;
  std::string accountId;
};
UnreadIdentity spaceUnreadIdentity(const core::CoreInstance& inst);

// The stored row of the open conversation, read in that conversation's space (its own unread does
// not count in the interface space's badge). None while no conversation is open or without a row.
std::optional<model_struct::LocalConversation> loadActiveLocalConversation(const core::CoreInstance& inst);

// Raw counts of every space with rows (one grouped query), the open conversation taken out of the
// interface space. Empty without a signed-in engine or when the query fails.
space_unread::SpaceCounts loadSpaceUnreadCounts(const core::CoreInstance& inst);

// "main" and the spaces of the slot's joined-space snapshot.
std::set<std::string> joinedBadgeSpacesOf(std::string_view nodeId, std::string_view accountId);
// Every joined badge space with its count (0 without rows) and their saturated sum. The interface
// space counts as joined even when the stored list does not name it (yet). The one source of the
// "all" badge, the space badges and the node total.
space_unread::JoinedSpaceUnread countJoinedSpaceUnread(const core::CoreInstance& inst);
// The interface space's count in `counts`.
int32_t shownSpaceCount(const core::CoreInstance& inst, const space_unread::JoinedSpaceUnread& counts);
// The interface space's count of countJoinedSpaceUnread: the "all" badge; 0 without an instance.
int32_t currentSpaceBadgeUnread(const core::CoreInstance* inst);
// countJoinedSpaceUnread, each count and the total then stored as the slot's last known counts.
space_unread::JoinedSpaceUnread snapshotJoinedSpaceUnread(const core::CoreInstance& inst);
// For the joined-space cache: empty for a blank id; counted now for the active core whose engine
// is signed in; otherwise the stored count of every joined badge space, 0 when never counted.
std::map<std::string, int32_t> resolveJoinedSpaceUnreadMap(const core::CoreInstance* inst, std::string_view nodeId,
                                                           std::string_view accountId);

// The space badges that changed (every one when forced; 0 for a space no longer joined), the
// "all" folder of the interface space (stored too) and the total, when the engine is signed in and the
// identity is whole. A count is recorded as told only once its event was queued for the host.
void reportSpaceUnreadCountsNow(core::CoreInstance& inst, const std::string& operationId, bool force);

// Pulls the conversation lists of the other joined spaces in the background: starts a run, or
// asks the running one for one more pass (joined_space_backfill.cpp).
void scheduleJoinedSpaceBackfill(core::CoreInstance& inst);

}  // namespace pc::api_impl::unread_reports
