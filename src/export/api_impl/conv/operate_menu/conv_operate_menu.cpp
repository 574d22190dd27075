#include "export/api_impl/conv/operate_menu/conv_operate_menu.h"

#include "export/api_impl/conv/events/conv_list_item.h"
#include "export/api_impl/conv/folder/folder_items.h"
#include "export/api_impl/conv/item/conv_keys.h"
#include "export/api_impl/conv/item/conv_unread.h"
#include "export/api_impl/conv/operate_menu/menu_answer.h"
#include "export/api_impl/core/guard/call_space.h"
#include "export/api_impl/core/guard/guards.h"
#include "export/api_impl/core/guard/inst_ctx.h"
#include "export/api_impl/core/params/params.h"
#include "export/api_impl/core/runtime/engine_access.h"
#include "export/api_impl/core/runtime/engine_conv.h"
#include "export/api_impl/grp/relation/input_restriction.h"
#include "tools/text/text.h"

namespace pc::api_impl::operate_menu {
namespace {

// The row of the conversation; none when it is not stored or cannot be read.
std::optional<model_struct::LocalConversation> convMenuRow(core::CoreInstance& inst, const ccontext::ContextPtr& ctx,
                                                           const std::string& convId, int32_t convType) {
  auto engine = engine_runtime::conversationOf(inst);
  if (!engine) return std::nullopt;
  auto row = engine->GetLocalConversation(ctx, convId, convType);
  if (!row) return std::nullopt;
  return std::move(*row);
}

MenuItems convMenuOf(core::CoreInstance& inst, const std::string& tId, const ConvGetOperateListParam& p) {
  const auto ctx = guard::instCtx(&inst, tId);
  const auto row = convMenuRow(inst, ctx, p.convId, p.convType);
  const ConvOperateContext conv = convOperateContextFromLocal(inst, ctx, tId, p.convType, row ? &*row : nullptr);
  int32_t folderPin = kFolderPinNotCustom;
  if (conv_folder::isCustomConvFolder(text::TrimSpace(p.folderId))) {
    const FolderMemberPin member = loadFolderConvMemberPin(inst, ctx, p.folderId, p.convId, p.convType);
    folderPin = member.found ? member.state : kFolderPinFollow;
  }
  return buildConvOperateList(conv, folderPin);
}

}  // namespace

ConvOperateContext convOperateContextFromLocal(core::CoreInstance& inst, const ccontext::ContextPtr& ctx,
                                               std::string_view tId, int32_t convType,
                                               const model_struct::LocalConversation* row) {
  ConvOperateContext out;
  out.convType = convType;
  if (!row) return out;
  out.pinned = row->IsPinned != 0;
  out.unreadCount = conv_item::displayUnreadCount(row, conv_events::isEnterConversation(inst, *row));
  out.recvOpt = row->RecvOpt;
  const std::string rowId = conv_item::convIdFromLocalConversation(row).second;
  const auto restriction = group_relation::resolveConvInputRestriction(inst, ctx, tId, convType, rowId, row);
  out.waitDelete = restriction.isWaitDelete;
  out.waitDisband = restriction.isWaitDisband;
  return out;
}

FolderMemberPin loadFolderConvMemberPin(core::CoreInstance& inst, const ccontext::ContextPtr& ctx,
                                        std::string_view folderId, std::string_view convId, int32_t convType) {
  const std::string folder = text::Trimmed(folderId);
  if (!conv_folder::isCustomConvFolder(folder)) return {};
  auto db = engine_runtime::engineDB(inst);
  if (!db) return {};
  auto member = db->GetConvFolderMember(ctx.get(), folder, text::Trimmed(convId), convType);
  if (!member) return {};
  return {normalizeFolderPinState(member->IsPinned), true};
}

std::string ConvGetOperateListSync(core::Core& c, const std::string& params, const std::string& tId) {
  if (auto g = guard::guardSync(&c, tId); !g.ok) return g.text;
  auto space = guard::bindRequiredCallSpace(params);
  if (!space) return guard::marshalGuardError(space.error());
  const auto p = export_api_impl_params::syncParseParam<ConvGetOperateListParam>(params);
  core::CoreInstance& inst = *c.Inst();
  ConvGetOperateListResp out;
  out.nodeId = inst.selectNodeId();
  out.convId = p.convId;
  out.convType = p.convType;
  if (!p.convId.empty() && p.convType != conv_item::kConvMemos) out.list = convMenuOf(inst, tId, p);
  return menuAnswerText(out);
}

}  // namespace pc::api_impl::operate_menu
