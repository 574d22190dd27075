// The folder page log line: the phase, the state's position and report window, the chain summary,
// and the caller's own fields after them.
#pragma once

#include <string>
#include <string_view>

#include "export/api_impl/conv/folder/conv_folder_page_state.h"
#include "export/api_impl/conv/folder/folder_store_access.h"
#include "export/api_impl/core/guard/inst_ctx.h"

namespace pc::api_impl::conv_folder {

// The arguments in `extra` must match the placeholders of `extraFormat` in number and order, as
// they follow the nine fixed values. The phase is spliced into the format string itself, so it
// must not contain a placeholder. Without an instance nothing is logged; without a state the
// position fields show their defaults.
template <class... A>
void logConvPage(core::CoreInstance* inst, std::string_view tId, std::string_view phase, std::string_view nodeId,
                 std::string_view folderId, const FolderSyncStatePtr& state, std::string_view extraFormat,
                 const A&... extra) {
  if (!inst) return;
  convFolderSyncState::Meta meta;
  // One snapshot under the state's lock keeps the logged baseline, cursor and window consistent
  // with each other.
  if (state) meta = state->snapshotMetaOnLock();
  const FolderStoreMeta store = folderStoreMeta(inst, guard::instCtx(inst, tId), folderId);
  std::string format = "conv-page- " + std::string(phase) +
                       " nodeId=%v folderId=%v localBaseline=%v localCursor=%v hasMore=%v initialized=%v "
                       "lastedReportUniqueId=%v chainTailUniqueId=%v chainLen=%v";
  if (!extraFormat.empty()) format += " " + std::string(extraFormat);
  inst->LogI(tId, "conv_folder", format, nodeId, folderId, meta.baseline, meta.cursor, meta.hasMore, meta.initialized,
             meta.lastedReportUniqueId, store.tailUniqueId, store.chainLen, extra...);
}

}  // namespace pc::api_impl::conv_folder
