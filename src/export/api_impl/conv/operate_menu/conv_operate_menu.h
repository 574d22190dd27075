// The conversation context menu as the host asks for it: the local row, the input restriction and,
// inside a custom folder, the folder's pin choice decide the entries. Reads only; writes nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "export/api_impl/conv/operate_menu/conv_operate_list.h"
#include "export/api_impl/core/instance/core.h"
#include "pkg/ccontext/context.h"
#include "pkg/db/model_struct/local_store_tables.h"
#include "tools/jsonx/jsonx.h"

namespace pc::api_impl::operate_menu {

struct ConvGetOperateListParam {
  std::string nodeId;
  std::string convId;
  int32_t convType = 0;
  std::string folderId;  // the folder tab the menu was opened in
  PC_JSONX_FIELDS(ConvGetOperateListParam, PC_JX(nodeId), PC_JX(convId), PC_JX(convType), PC_JX(folderId))
};

struct ConvGetOperateListResp {
  std::string nodeId;
  std::string convId;
  int32_t convType = 0;
  MenuItems list;
  PC_JSONX_FIELDS(ConvGetOperateListResp, PC_JX(nodeId), PC_JX(convId), PC_JX(convType),
                  PC_JX(list, jsonx::kKeepEmpty))
};

// Without a row: unpinned, read, unmuted, waiting for nothing.
ConvOperateContext convOperateContextFromLocal(core::CoreInstance& inst, const ccontext::ContextPtr& ctx,
                                               std::string_view tId, int32_t convType,
                                               const model_struct::LocalConversation* row);

struct FolderMemberPin {
  int32_t state = kFolderPinNotCustom;
  bool found = false;
};
// The stored pin choice of a custom folder's member (10 when outside 10-12); not found outside
// custom folders, without an account database, without a member row or when it cannot be read.
FolderMemberPin loadFolderConvMemberPin(core::CoreInstance& inst, const ccontext::ContextPtr& ctx,
                                        std::string_view folderId, std::string_view convId, int32_t convType);

// {"nodeId", "convId", "convType", "list"}; the guard's text when not signed in, {"error": ...}
// without a space. Memos have no menu.
std::string ConvGetOperateListSync(core::Core& c, const std::string& params, const std::string& tId);

}  // namespace pc::api_impl::operate_menu
