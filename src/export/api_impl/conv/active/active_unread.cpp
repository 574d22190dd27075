#include "export/api_impl/conv/active/active_unread.h"

#include <mutex>
#include <shared_mutex>

#include "export/api_impl/conv/active/active_state.h"
#include "export/api_impl/conv/active/conv_unique.h"
#include "export/api_impl/conv/item/conv_keys.h"
#include "export/api_impl/core/runtime/engine_access.h"
#include "export/api_impl/core/runtime/listener_bridge.h"
#include "export/api_impl/core/runtime/neighbour_seams.h"
#include "internal/conversation_msg/folder_store.h"
#include "pkg/ccontext/ccontext.h"

namespace pc::api_impl::conv_active {
namespace {

int32_t lowerOnce(int32_t count) { return count <= 1 ? 0 : count - 1; }

// The entry's unread; 0 when the folder holds no entry or it cannot be read.
int64_t entryUnread(const conversation_msg::conversationFolderStore& store, const ccontext::ContextPtr& ctx,
                    const std::string& folderId, const ConvUniqueModel& key) {
  auto entry = store.FindFolderConvRelationOnLock(ctx, folderId, key.convId, key.convType);
  if (!entry || !*entry) return 0;
  return (*entry)->CalcUnreadCount;
}

}  // namespace

FolderUnreadCounts applyActiveFolderUnreadExclude(FolderUnreadCounts counts, const ActiveFolderEntries& entries) {
  if (entries.allUnread >= 1) counts.unread = lowerOnce(counts.unread);
  if (entries.typedUnread >= 1) {
    if (entries.convType == conv_item::kConvSingle) counts.frd = lowerOnce(counts.frd);
    if (entries.convType == conv_item::kConvGroup) counts.grp = lowerOnce(counts.grp);
  }
  return counts;
}

FolderUnreadCounts excludeActiveFromFolderUnread(core::CoreInstance& inst, const ccontext::ContextPtr& ctx,
                                                 FolderUnreadCounts counts) {
  const auto active = getActiveConv(inst);
  if (!active || effectiveConvSpace(*active) != effectiveConvSpace(0, inst.uiSpaceId())) return counts;
  auto engine = engine_runtime::engineConversation(inst);
  if (!engine) return counts;
  auto binding = bindConvUniqueSpace(&*active);
  const auto spaceCtx =
      ccontext::WithBoundSpaceId(ctx ? ctx : ccontext::Context::Background(), effectiveConvSpace(*active));
  const auto store = conversation_msg::NewConversationFolderStore(engine);
  // An entry written while its conversation was open holds 0 (its item showed 0) and was never
  // counted, so only entries with unread are taken out, each from the badge that counted it.
  ActiveFolderEntries entries;
  entries.convType = active->convType;
  entries.allUnread = entryUnread(*store, spaceCtx, "all", *active);
  if (active->convType == conv_item::kConvSingle) entries.typedUnread = entryUnread(*store, spaceCtx, "filter_frd", *active);
  if (active->convType == conv_item::kConvGroup) entries.typedUnread = entryUnread(*store, spaceCtx, "filter_grp", *active);
  return applyActiveFolderUnreadExclude(counts, entries);
}

void reportActiveConvUnreadAfterSet(core::CoreInstance& inst, const std::string& tId) {
  if (!inst.userCtx || inst.getOmbrixLoginStatus(tId) != engine::LoginStatus::Logged) return;
  auto db = engine_runtime::engineDB(inst);
  if (!db) return;
  std::shared_ptr<core::listenerBridge> bridge;
  {
    std::shared_lock lock(inst.mu);
    bridge = inst.bridge;
  }
  const auto ctx = ccontext::WithOperationID(ccontext::Context::Background(), tId);
  auto total = db->GetTotalUnreadMsgCountDB(ctx.get());
  if (total && bridge) return bridge->OnTotalUnreadMessageCountChanged(*total);
  auto self = inst.shared_from_this();
  engine_runtime::dispatchFolderUnreadReport(
      inst, [self, tId] { engine_runtime::reportFolderConvUnreadCountsNow(*self, tId); });
}

}  // namespace pc::api_impl::conv_active
