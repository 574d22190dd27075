#include "export/api_impl/conv/operate_menu/msg_operate_menu.h"

#include "compat/vymodel/msg_calls.h"
#include "export/api_impl/conv/item/conv_keys.h"
#include "export/api_impl/conv/operate_menu/menu_answer.h"
#include "export/api_impl/conv/operate_menu/msg_operate_rules.h"
#include "export/api_impl/core/guard/call_space.h"
#include "export/api_impl/core/guard/guards.h"
#include "export/api_impl/core/guard/inst_ctx.h"
#include "export/api_impl/core/params/params.h"
#include "export/api_impl/core/runtime/engine_conv.h"
#include "export/api_impl/grp/relation/group_roles.h"
#include "export/api_impl/grp/relation/input_restriction.h"
#include "export/api_impl/msg/create/local_lookup.h"
#include "tools/text/text.h"

namespace pc::api_impl::operate_menu {
namespace {

// Whether the user has left and which role the user holds, from the local conversation; a member
// who has not left when the conversation is not stored.
MsgMenuInput msgMenuInputOf(core::CoreInstance& inst, const std::string& tId, int32_t convType,
                            const std::string& convId) {
  MsgMenuInput in;
  in.convType = convType;
  in.platform = MenuPlatform::kDesktop;
  const auto ctx = guard::instCtx(&inst, tId);
  std::optional<model_struct::LocalConversation> row;
  if (auto engine = engine_runtime::conversationOf(inst)) {
    if (auto read = engine->GetLocalConversation(ctx, convId, convType)) row = std::move(*read);
  }
  const model_struct::LocalConversation* rowPtr = row ? &*row : nullptr;
  in.left = group_relation::resolveConvInputRestriction(inst, ctx, tId, convType, convId, rowPtr).isWaitDelete;
  if (convType == conv_item::kConvGroup && !text::IsBlank(convId)) {
    in.role = group_relation::resolveMyRoleFromConvStaff(inst, ctx, convId, group_relation::localConvExtPropMap(rowPtr))
                  .role;
  }
  return in;
}

}  // namespace

std::string MsgGetOperateListSync(core::Core& c, const std::string& params, const std::string& tId) {
  if (auto g = guard::guardSync(&c, tId); !g.ok) return g.text;
  auto space = guard::bindRequiredCallSpace(params);
  if (!space) return guard::marshalGuardError(space.error());
  const auto p = export_api_impl_params::syncParseParam<vymodel::MsgGetOperateListParam>(params);
  vymodel::MsgGetOperateListResp out;
  out.nodeId = p.nodeId;
  out.spaceId = p.spaceId;
  out.convId = p.convId;
  out.convType = p.convType;
  out.msgId = p.msgId;
  if (p.msgId.empty() || p.convId.empty()) return menuAnswerText(out);

  core::CoreInstance& inst = *c.Inst();
  out.nodeId = inst.selectNodeId();
  auto found = msg_create::lookupLocalMessage(&inst, out.nodeId, p.convType, p.convId, p.msgId);
  if (!found || !*found) return menuAnswerText(out);
  out.list = buildMsgOperateListWithCtx(**found, msgMenuInputOf(inst, tId, p.convType, p.convId));
  return menuAnswerText(out);
}

}  // namespace pc::api_impl::operate_menu
