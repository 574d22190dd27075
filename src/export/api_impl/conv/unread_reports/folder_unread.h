// The folder badges of the host's tabs: one replace queue per instance that runs every unread
// report (folder and space reports alike), so a burst of changes ends in one report; the table of
// counts last told to the host; the full folder report; the unread total of a signed-in node.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "export/api_impl/conv/active/active_unread.h"
#include "export/api_impl/core/instance/core_instance.h"

namespace pc::api_impl::unread_reports {

// Ordinary unread reports share one task id, so at most one waits behind the running one. A folder
// report tells the folder badges and the space badges, a space report only the latter: a waiting
// folder report takes the place of a waiting space report, never the other way round, or the
// folder badges it was queued for would never be told.
inline constexpr std::string_view kFolderUnreadTaskId = "folderUnread";

// Queues report work on the instance's unread queue (made on first use; a stopped queue is
// replaced by the next dispatch). Nothing without work.
void dispatchFolderUnreadReport(core::CoreInstance& inst, std::function<void()> work);
// As above for work that reports the space badges only: dropped while a folder report waits.
void dispatchSpaceUnreadReport(core::CoreInstance& inst, std::function<void()> work);

// A forced report of every space badge ("tell them all again") waits under a task id of its own: a
// later ordinary report, which tells only changed counts, must not take its place and lose it.
inline constexpr std::string_view kForcedSpaceUnreadTaskId = "spaceUnreadForced";
void dispatchForcedSpaceUnreadReport(core::CoreInstance& inst, std::string operationId);

// "folder|<trimmed node>|<folder>" ("all" when the folder is blank).
std::string folderUnreadReportKey(std::string_view nodeId, std::string_view folderId);
// Whether the count differs from the one last told to the host (true when none was).
bool folderUnreadCountChanged(core::CoreInstance& inst, std::string_view nodeId, std::string_view folderId,
                              int32_t count);
void recordFolderUnreadCount(core::CoreInstance& inst, std::string_view nodeId, std::string_view folderId,
                             int32_t count);
// Sends the folder's count when it changed (or `force`); it is recorded only once its event was
// queued for the host. True when sent.
bool reportFolderUnreadCount(core::CoreInstance& inst, std::string_view operationId, std::string_view nodeId,
                             std::string_view folderId, int32_t count, bool force);
// The same, the count first stored as the folder's last known count of (node, account).
bool storeAndReportFolderUnread(core::CoreInstance& inst, std::string_view operationId, std::string_view nodeId,
                                std::string_view accountId, std::string_view folderId, int32_t count, bool force);
// Forgets the counts told so far: the next report sends every count, zeros included.
void resetFolderUnreadReport(core::CoreInstance& inst);

// The four built-in badges ("all", "filter_frd", "filter_grp", "filter_unread"), each stored and
// sent when it changed.
void applyFolderUnreadCounts(core::CoreInstance& inst, const std::string& operationId, std::string_view accountId,
                             const conv_active::FolderUnreadCounts& counts);

// The custom folders' part of the full report, installed by their area: each enabled folder's count
// of the node, sent when it changed. Nothing until installed.
using CustomFolderUnreadReporter = void (*)(core::CoreInstance& inst, const std::string& operationId,
                                            std::string_view nodeId);
void SetCustomFolderUnreadReporter(CustomFolderUnreadReporter reporter);

// One full report: the built-in badges of the interface space (all 0 while the engine is not signed
// in or no node is selected), each stored and sent when it changed, then the custom folders' counts,
// then the space report (not forced). Nothing without any account id.
void reportFolderConvUnreadCountsNow(core::CoreInstance& inst, const std::string& operationId);

// The unread total of a signed-in slot for the node list: counted now for the active core whose
// engine is signed in, else the stored total of the node, else 0. 0 for a blank node or account.
int32_t getLoginedNodeUnreadCount(std::string_view nodeId, std::string_view accountId);

}  // namespace pc::api_impl::unread_reports
