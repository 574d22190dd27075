/*
 * Opens the relation store over an instance's engine and sums up a folder's chain in two reads,
 * the count and then the tail.
 */
#include "export/api_impl/conv/folder/folder_store_access.h"

#include "export/api_impl/conv/item/conv_keys.h"
#include "export/api_impl/core/runtime/engine_access.h"

namespace pc::api_impl::conv_folder {

FolderStorePtr folderStoreOf(const core::CoreInstance* inst) {
  if (!inst || !inst->userCtx) return nullptr;
  auto engine = engine_runtime::engineConversation(*inst);
  if (!engine || !engine_runtime::engineDB(*inst)) return nullptr;
  // A new store object at each call, so callers fetch one and use it for the whole operation.
  return conversation_msg::NewConversationFolderStore(std::move(engine));
}

FolderStoreMeta folderStoreMeta(core::CoreInstance* inst, const ccontext::ContextPtr& ctx, std::string_view folderId) {
  const auto store = folderStoreOf(inst);
  if (!store) return {};
  const std::string folder(folderId);
  auto count = store->CountFolderConvRelationsOnLock(ctx, folder);
  // A failed count gives the same result as an empty chain; callers cannot tell them apart.
  if (!count || *count == 0) return {};
  FolderStoreMeta meta{*count, {}};
  if (auto tail = store->FindFolderConvRelationTailOnLock(ctx, folder); tail && *tail)
    meta.tailUniqueId = conv_item::buildConvUniqueID((*tail)->SpaceId, (*tail)->ConvType, (*tail)->ConvId);
  return meta;
}

}  // namespace pc::api_impl::conv_folder
