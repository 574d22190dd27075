// The remote pull of a folder page: one page of the space's conversation list per pull, at most one
// pull per folder state at a time, and the answer applied to the engine, the folder chain, the
// folder's position and the host's tab.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "compat/vymodel/conversation.h"
#include "export/api_impl/conv/folder/conv_folder_page_state.h"
#include "export/api_impl/conv/folder/folder_items.h"
#include "export/api_impl/core/platform_session/conversation_calls.h"
#include "pkg/ccontext/context.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::conv_folder {

// Starts the folder's background pull (never for "filter_unread" and custom folders): on a task of
// its own that keeps the caller's space binding, or as the follow-up of the pull running now.
void triggerFolderConvSync(core::CoreInstance& inst, std::string_view tId, std::string_view nodeId,
                           std::string_view folderId, int reason);

struct FolderSyncBegin {
  bool started = false;
  int64_t baseline = 0;
  std::string cursor;
};
// Under the state's mutex: starts a pull when none runs (a first page for an uninitialised state);
// while one runs, a load asks nothing and any other reason is kept as the one follow-up.
FolderSyncBegin beginFolderConvSync(convFolderSyncState& state, int reason);
// Ends the running pull and hands back the follow-up reason (0: none), which is dropped after a
// failed pull.
int finishFolderConvSync(convFolderSyncState& state, bool ok);

// One page from the server for the folder, applied. 50102 without a signed-in engine.
errs::Error pullFolderConvPageOnce(core::CoreInstance& inst, std::string_view tId, std::string_view nodeId,
                                   std::string_view folderId, const FolderSyncStatePtr& state, int64_t baseline,
                                   std::string_view cursor);

// Applies a pulled page: replaces the chain (a reset, or a first page without changes) or appends
// the page and merges the changes. A failed engine write or chain replace fails the pull and leaves
// the position where it was.
errs::Error applyFolderConvPullResult(core::CoreInstance& inst, const ccontext::ContextPtr& ctx, std::string_view tId,
                                      std::string_view nodeId, std::string_view folderId,
                                      const FolderSyncStatePtr& state, int64_t reqBaseline,
                                      std::string_view reqCursor, const platform_session::PlatformPullListPage* page);

// The change-list entries that are neither gone themselves nor among the gone keys, in order.
std::vector<vymodel::ConvVO> changeListKeepAlive(const std::vector<vymodel::ConvVO>& changes,
                                                 const std::set<std::string>& gone);
// Hidden after its last message, or deleted (status 3).
bool pulledConvGone(const vymodel::ConvVO& conv);

// Raised and lowered around each engine write of a pull: pushes are not reported while any pull
// writes, so a pull reports its own rows once.
void setFolderPageSuppressPush(core::CoreInstance& inst, bool on);

// After an appended pull: the changed rows that pass the write/report gate and the older page below
// the window, sent as changed rows; the window moves to the last row sent.
void reportFolderOlderAndChanges(core::CoreInstance& inst, std::string_view tId, std::string_view nodeId,
                                 std::string_view folderId, const FolderSyncStatePtr& state,
                                 const ListItems& changed);

}  // namespace pc::api_impl::conv_folder
