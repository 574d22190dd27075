// Unread counts per joined space and their total: what one conversation adds to its space's badge,
// the open conversation taken out of the selected space, and which counts a report tells the host.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/db/model_struct/local_store_tables.h"

namespace pc::api_impl::space_unread {

using SpaceCounts = std::map<std::string, int32_t>;

// 0 for memos, own commands, muted, hidden, never-messaged or status-3 rows; else the display
// sequences past the furthest read or cleared point (1 when only the unread mark is set).
int32_t spaceBadgeContribution(const model_struct::LocalConversation* row);

// The open conversation's own unread does not count in the selected space; its unread mark still
// shows as one. Blank spaces mean "main".
void applyActiveSpaceExclusion(SpaceCounts& counts, std::string_view selectedSpaceId,
                               const model_struct::LocalConversation* active);

// "main" and every trimmed, non-blank space id of the joined list.
std::set<std::string> joinedBadgeSpaces(const std::vector<std::string>& joinedSpaceIds);

struct JoinedSpaceUnread {
  SpaceCounts counts;  // every joined badge space, 0 when it has no rows
  int32_t total = 0;   // saturates at 2147483647
};
JoinedSpaceUnread joinedSpaceUnread(const SpaceCounts& raw, const std::set<std::string>& joined);

struct SpaceUnreadReport {
  SpaceCounts spaceEvents;  // each space to report with its count
  bool totalEvent = false;
};
// The events a report sends, from the last reported state and the new snapshot: changed, new and
// (when forced) every space; spaces that left with 0; the total when forced, first or changed.
SpaceUnreadReport planSpaceUnreadReport(const SpaceCounts& last, int32_t lastTotal, bool totalReported,
                                        const JoinedSpaceUnread& now, bool force);

}  // namespace pc::api_impl::space_unread
