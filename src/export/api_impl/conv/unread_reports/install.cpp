#include "export/api_impl/conv/unread_reports/install.h"

#include "export/api_impl/auth/logined_nodes/logined_nodes.h"
#include "export/api_impl/conv/unread_reports/folder_unread.h"
#include "export/api_impl/conv/unread_reports/space_unread_report.h"
#include "export/api_impl/core/ops/joined_space_ops.h"
#include "export/api_impl/core/runtime/neighbour_seams.h"
#include "export/api_impl/space/langs/space_langs.h"

namespace pc::api_impl::unread_reports {

void Install() {
  using engine_runtime::NeighbourSeams;
  engine_runtime::installNeighbour<std::function<void(core::CoreInstance&, std::function<void()>)>>(
      &NeighbourSeams::dispatchFolderUnreadReport,
      [](core::CoreInstance& inst, std::function<void()> work) { dispatchFolderUnreadReport(inst, std::move(work)); });
  engine_runtime::installNeighbour<std::function<void(core::CoreInstance&, std::function<void()>)>>(
      &NeighbourSeams::dispatchSpaceUnreadReport,
      [](core::CoreInstance& inst, std::function<void()> work) { dispatchSpaceUnreadReport(inst, std::move(work)); });
  engine_runtime::installNeighbour<std::function<void(core::CoreInstance&, const std::string&)>>(
      &NeighbourSeams::reportFolderConvUnreadCountsNow, &reportFolderConvUnreadCountsNow);
  engine_runtime::installNeighbour<std::function<void(core::CoreInstance&, const std::string&, bool)>>(
      &NeighbourSeams::reportSpaceUnreadCountsNow, &reportSpaceUnreadCountsNow);
  logined_nodes::SetLoginedNodeUnreadSource(&getLoginedNodeUnreadCount);
  core_ops::SetJoinedSpaceUnreadSource([](const core::CoreInstance& inst, const core_ops::JoinedSlot& slot) {
    return resolveJoinedSpaceUnreadMap(&inst, slot.nodeId, slot.accountId);
  });
  // A refreshed joined-space list gives every space its translation languages, and can add or
  // drop spaces: every badge is reported again.
  core_ops::SetJoinedSpaceRefreshedHook(
      [](const core::CoreInstancePtr& inst, const joined_space::Json& decoded, const std::string& operationId) {
        if (decoded.is_object()) {
          if (auto list = decoded.find("list"); list != decoded.end()) {
            space_langs::hydrateSpaceTranslateLangsFromJoinedList(*inst, *list);
          }
          if (auto main = decoded.find("main"); main != decoded.end()) {
            space_langs::hydrateSpaceTranslateLangsFromJoinedMain(*inst, *main);
          }
        }
        scheduleJoinedSpaceBackfill(*inst);
        dispatchForcedSpaceUnreadReport(*inst, operationId);
      });
}

}  // namespace pc::api_impl::unread_reports
