// The unread events toward the host. They go through the process-wide application queue and only
// for the active core; each answers whether the event was queued for the host, because a count
// counts as reported only then (a count dropped for an inactive core is sent again once it is
// active).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "export/api_impl/core/instance/core_instance.h"

namespace pc::api_impl::unread_reports {

// {"nodeId", "spaceId" (the interface space), "folderId" ("all" when blank), "unreadCount"}.
bool emitFolderConvUnreadCountChanged(core::CoreInstance& inst, std::string_view operationId,
                                      std::string_view nodeId, std::string_view folderId, int32_t count);
// {"nodeId", "spaceId", "unreadCount"}.
bool emitSpaceUnreadCountChanged(core::CoreInstance& inst, std::string_view operationId, std::string_view nodeId,
                                 std::string_view spaceId, int32_t count);
// {"totalUnreadCount"}.
bool emitTotalUnreadCountChanged(core::CoreInstance& inst, std::string_view operationId, int32_t total);

}  // namespace pc::api_impl::unread_reports
