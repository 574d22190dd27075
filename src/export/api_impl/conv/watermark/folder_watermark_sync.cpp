/*
 * Records the watermark's folder baselines on the instance and decides whether one folder page has
 * to pull. The two functions are independent: the decision uses the baseline passed to it and the
 * page's own state, not the fields set here.
 */
#include "export/api_impl/conv/watermark/folder_watermark_sync.h"

#include <string>

#include "export/api_impl/conv/folder/conv_folder_page_state.h"
#include "export/api_impl/conv/folder/conv_page_log.h"
#include "export/api_impl/conv/folder/folder_conv_sync.h"
#include "export/api_impl/core/runtime/engine_access.h"

namespace pc::api_impl::conv_watermark {

void setFolderWatermarks(core::CoreInstance& inst, int64_t allBaseline) {
  // All four fields change under one lock, so a reader holding folderPageMu cannot see the ready
  // flag with baselines from an earlier call.
  std::lock_guard lock(inst.folderPageMu);
  inst.folderWmReady = true;
  inst.folderWmAll = allBaseline;
  inst.folderWmFrd = 0;
  inst.folderWmGrp = 0;
}

void syncFolderFromWatermark(core::CoreInstance& inst, std::string_view folderId, int64_t waterBaseline) {
  if (!engine_runtime::engineConversation(inst)) return;
  const std::string nodeId = inst.selectNodeId();
  const auto state = conv_folder::getFolderSyncStateOnLock(&inst, nodeId, folderId);
  const auto meta = state->snapshotMetaOnLock();
  // A folder the host never opened has nothing on screen to refresh; its first load pulls.
  const std::string_view decision = !meta.initialized               ? "waitLoad"
                                    : meta.baseline >= waterBaseline ? "skip"
                                                                     : "pullOnce";
  // The decision is logged before it is acted on, so skipped and waiting folders leave a trace
  // too. An opened folder at baseline 40 against a watermark of 42 logs "pullOnce"; at 42 it logs
  // "skip".
  conv_folder::logConvPage(&inst, "", "watermark", nodeId, folderId, state, "waterBaseline=%v decision=%v",
                           waterBaseline, decision);
  if (decision == "pullOnce")
    conv_folder::triggerFolderConvSync(inst, "", nodeId, folderId, conv_folder::kPullReasonAction);
}

}  // namespace pc::api_impl::conv_watermark
