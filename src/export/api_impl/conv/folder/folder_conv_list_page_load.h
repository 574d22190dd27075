// The folder tab paging of the host: the first page of a tab, answered from the local chain at
// once, and the page actions that decide where the next rows come from.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "export/api_impl/conv/folder/conv_folder_page_state.h"
#include "export/api_impl/conv/folder/folder_page_params.h"
#include "export/api_impl/core/instance/core.h"
#include "export/api_intf/rlt_callback.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::conv_folder {

// {"nodeId", "folderId", "convList"} of the selected node; the list is never null.
nlohmann::ordered_json folderConvListPageLoad(core::CoreInstance& inst, std::string_view tId,
                                              const folderConvListPageLoadParam& param);

// 50110 "err_args" for an invalid action, checked before anything is touched; a blank action is no
// error and does nothing.
errs::Error applyFolderConvListPageAction(core::CoreInstance* inst, std::string_view tId,
                                          const folderConvListPageActionParam* param);

inline constexpr int kScrollSkip = 0;
inline constexpr int kScrollLocalOnly = 1;
inline constexpr int kScrollNeedRemote = 2;
// Whether the host already holds two pages below its anchor (skip), the chain holds them
// (local-only), or the server must be asked.
int decideFolderScrollOlder(core::CoreInstance& inst, std::string_view tId, const FolderSyncStatePtr& state,
                            std::string_view nodeId, std::string_view folderId, std::string_view anchorUniqueId);

// The host calls.
void FolderConvListPageLoad(core::Core& c, const std::string& params, const std::string& tId,
                            api_intf::RltCallbackPtr cb);
void FolderConvListPageAction(core::Core& c, const std::string& params, const std::string& tId,
                              api_intf::RltCallbackPtr cb);

}  // namespace pc::api_impl::conv_folder
