#include "export/api_impl/conv/unread_reports/folder_counts.h"

#include "export/api_impl/conv/unread_reports/space_unread_report.h"
#include "export/api_impl/core/runtime/engine_access.h"
#include "internal/conversation_msg/folder_store.h"
#include "pkg/ccontext/ccontext.h"
#include "tools/text/text.h"

namespace pc::api_impl::unread_reports {

conv_active::FolderUnreadCounts countConvFolderUnread(core::CoreInstance& inst, const ccontext::ContextPtr& ctx,
                                                      std::string_view tId, std::string_view) {
  if (inst.selectNodeId().empty() || !inst.userCtx) return {};
  if (inst.getOmbrixLoginStatus(tId) != engine::LoginStatus::Logged) return {};
  conv_active::FolderUnreadCounts counts;
  counts.all = currentSpaceBadgeUnread(&inst);
  const auto engine = engine_runtime::engineConversation(inst);
  if (!engine) return counts;
  // The report's worker is bound to no space: the badges are those of the space the host shows.
  std::string ui = text::Trimmed(inst.uiSpaceId());
  if (ui.empty()) ui = "main";
  const auto spaceCtx = ccontext::WithBoundSpaceId(ctx ? ctx : ccontext::Context::Background(), ui);
  const auto store = conversation_msg::NewConversationFolderStore(engine);
  auto count = [&](const char* folderId) {
    auto n = store->GetFolderConvUnreadCountOnLock(spaceCtx, folderId);
    return n ? *n : 0;
  };
  const conv_active::FolderUnreadCounts read{count("all"), count("filter_frd"), count("filter_grp"),
                                             count("filter_unread")};
  const auto adjusted = conv_active::excludeActiveFromFolderUnread(inst, spaceCtx, read);
  counts.frd = adjusted.frd;
  counts.grp = adjusted.grp;
  counts.unread = adjusted.unread;
  return counts;
}

}  // namespace pc::api_impl::unread_reports
