/*
 * Connects the folder pages to their callers through stored functions: page load and page action
 * go into the core's call table, the pull trigger into the group conversation seams.
 */
#include "export/api_impl/conv_folder/install.h"

#include "export/api_impl/conv_folder/folder_conv_list_page_load.h"
#include "export/api_impl/conv_folder/folder_conv_sync.h"
#include "export/api_impl/group_conv/group_conv_seams.h"
#include "export/api_impl/core/folder_page_calls.h"

namespace pc::api_impl::conv_folder {

void Install() {
  core::FolderPageCalls calls;
  calls.pageLoad = &FolderConvListPageLoad;
  calls.pageAction = &FolderConvListPageAction;
  core::SetFolderPageCalls(std::move(calls));
  // The trigger captures nothing; instance, ids and reason all come from the caller at the time of
  // the call.
  group_conv::installGroupConvSeam(
      &group_conv::GroupConvSeams::triggerFolderConvSync,
      std::function<void(core::CoreInstance&, const std::string&, const std::string&, const std::string&, int32_t)>(
          [](core::CoreInstance& inst, const std::string& tId, const std::string& nodeId, const std::string& folderId,
             int32_t reason) { triggerFolderConvSync(inst, tId, nodeId, folderId, reason); }));
}

}  // namespace pc::api_impl::conv_folder
