// The folder relation store of an instance's signed-in engine, and the summary of a folder's chain.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "export/api_impl/core/instance/core_instance.h"
#include "internal/conversation_msg/folder_store.h"
#include "pkg/ccontext/context.h"

namespace pc::api_impl::conv_folder {

using FolderStorePtr = std::shared_ptr<conversation_msg::conversationFolderStore>;
using FolderEntry = model_struct::LocalFolderVisibleConvEntry;

// Null without an engine session, a conversation module, or a signed-in engine: then there is no
// store to read.
FolderStorePtr folderStoreOf(const core::CoreInstance* inst);

struct FolderStoreMeta {
  int64_t chainLen = 0;
  std::string tailUniqueId;
};
// (0, "") without a store or for an empty chain; the tail's unique id "" when it cannot be read.
FolderStoreMeta folderStoreMeta(core::CoreInstance* inst, const ccontext::ContextPtr& ctx, std::string_view folderId);

}  // namespace pc::api_impl::conv_folder
