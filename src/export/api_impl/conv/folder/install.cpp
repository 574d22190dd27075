/*
 * Connects the folder conversation code to three call points that reach it through stored
 * callables: the core's page calls, the online event steps and one seam of the group
 * conversations. Each callable takes the core instance as an argument, and nothing is captured
 * here, so the installed functions hold no state of their own.
 */
#include "export/api_impl/conv/folder/install.h"

#include "export/api_impl/conv/events/folder_online.h"
#include "export/api_impl/conv/folder/folder_conv_list_page_load.h"
#include "export/api_impl/conv/folder/folder_conv_sync.h"
#include "export/api_impl/conv/folder/folder_online_updates.h"
#include "export/api_impl/core/instance/folder_page_calls.h"
#include "export/api_impl/grp/conv/group_conv_seams.h"

namespace pc::api_impl::conv_folder {

void Install() {
  core::FolderPageCalls calls;
  calls.pageLoad = &FolderConvListPageLoad;
  calls.pageAction = &FolderConvListPageAction;
  core::SetFolderPageCalls(std::move(calls));
  conv_events::FolderOnlineSteps online;
  // Both wrappers forward their arguments in the same order and drop whatever the wrapped function
  // may return.
  online.applyItems = [](core::CoreInstance& inst, std::string_view tId, std::string_view nodeId,
                         const conv_events::ConvListItems& items) { applyOnlineFolderConvItems(inst, tId, nodeId, items); };
  online.applyDeleted = [](core::CoreInstance& inst, std::string_view tId, std::string_view nodeId, int32_t convType,
                           std::string_view convId) { applyFolderConvDeleted(inst, tId, nodeId, convType, convId); };
  conv_events::setFolderOnlineSteps(std::move(online));
  // The member pointer selects the one seam slot that is filled; the reason code passes through
  // unchanged.
  group_conv::installGroupConvSeam(
      &group_conv::GroupConvSeams::triggerFolderConvSync,
      std::function<void(core::CoreInstance&, const std::string&, const std::string&, const std::string&, int32_t)>(
          [](core::CoreInstance& inst, const std::string& tId, const std::string& nodeId, const std::string& folderId,
             int32_t reason) { triggerFolderConvSync(inst, tId, nodeId, folderId, reason); }));
}

}  // namespace pc::api_impl::conv_folder
