/*
 * Hides a conversation, shows it again, and clears a row's status after a delete. The main path is
 * applyConversationHide: it ensures a local row, sets the engine, posts to the platform, patches
 * hide_time and then tells the pages. unhideConversationIfNeeded looks at the row itself and
 * enters that path with hide false. Being hidden is not kept as a flag here; hiddenByUser derives
 * it from two times on the row.
 */
#include "export/api_impl/conv/ops/conv_hide.h"

#include "compat/errcode/errcode.h"
#include "compat/vymodel/conversation.h"
#include "export/api_impl/conv/events/conv_change_events.h"
#include "export/api_impl/conv/ops/conv_ensure.h"
#include "export/api_impl/core/guard/call_space.h"
#include "export/api_impl/core/guard/inst_ctx.h"
#include "export/api_impl/core/platform_host/instance_host.h"
#include "export/api_impl/core/platform_session/conversation_calls.h"
#include "export/api_impl/core/runtime/engine_access.h"
#include "export/api_impl/core/runtime/ombrix_runtime.h"
#include "internal/conversation_msg/conversation.h"
#include "pkg/db/db_interface/db_interface.h"
#include "pkg/timeutil/server_clock.h"
#include "tools/text/text.h"

namespace pc::api_impl::conv_ops {

// With a hide time of 2000 and a last message at 1500 the row is hidden; once a message at 2000 or
// later is the last one, it is visible again without a write to hide_time. A hide time of 0 cannot
// hide a row whose message time is 0 or more, which is why showing stores 0.
bool hiddenByUser(const model_struct::LocalConversation& row) { return row.LastMsgSendTime < row.HideTime; }

void postPlatformSettingLogged(const core::CoreInstancePtr& inst, const ccontext::ContextPtr& ctx,
                               const std::string& tId, std::string_view label, std::string_view spaceId,
                               int32_t convType, std::string_view convId, const nlohmann::json& fields) {
  auto body = platform_session::buildPlatformConversationSetBody(spaceId, convType, convId, fields);
  if (!body) return;
  auto host = core_platform_host::hostOf(inst);
  if (auto err = platform_session::postPlatformConversationSet(ctx, host.get(), tId, *body)) {
    engine_runtime::logOmbrixError(inst.get(), tId, std::string(label) + " platform", err);
  }
}

errs::Error applyConversationHide(const core::CoreInstancePtr& inst, const std::string& tId, std::string_view spaceId,
                                  int32_t convType, const std::string& convId, bool hide) {
  if (auto db = engine_runtime::requireEngineDB(inst.get()); !db) return db.error();
  auto engine = engine_runtime::engineConversation(*inst);
  if (!engine) return errcode::New(errcode::kNotLoggedIn);
  const std::string space = text::Trimmed(spaceId);
  if (space.empty()) return errcode::NewArgs();
  const auto ctx = guard::instCtx(inst.get(), tId);
  // Runs before the engine is set because the steps below read and patch the local row. A failure
  // here ends the call before the setting has gone to the engine or the platform.
  if (auto ensured = ensureLocalOmbrixConversation(inst.get(), ctx, convType, convId); ensured.err) {
    engine_runtime::logOmbrixError(inst.get(), tId, "ConvHide ensure", ensured.err);
    return ensured.err;
  }
  // Showing a row that is absent or not hidden ends here as a success, with no engine request,
  // platform post or event.
  if (!hide) {
    auto row = engine->GetLocalConversation(ctx, convId, convType);
    if (!row || !hiddenByUser(*row)) return nullptr;
  }
  vymodel::SetConversationsReq req;
  req.spaceId = space;
  req.convId = convId;
  req.convType = convType;
  req.hide = hide;
  if (auto err = engine->SetConversation(ctx, convType, convId, &req)) {
    engine_runtime::logOmbrixError(inst.get(), tId, "ConvHide", err);
    return err;
  }
  postPlatformSettingLogged(inst, ctx, tId, "ConvHide", space, convType, convId, nlohmann::json{{"hide", hide}});
  // The adjusted clock is used because hiddenByUser compares this value with message send times; a
  // device clock running behind could leave the row visible right after hiding.
  const db_interface::ColumnMap columns{{"hide_time", hide ? timeutil::GetAdjustedNowUnixMilli() : int64_t{0}}};
  if (auto err = engine->PatchLocalConversationFields(ctx, convType, convId, &columns)) {
    engine_runtime::logOmbrixError(inst.get(), tId, "ConvHide patch local", err);
  }
  // Sent after the patch, so a listener that goes back to the row finds the new hide_time,
  // provided the patch succeeded.
  if (hide) {
    conv_events::emitFolderConvListDeletedForSceneConv(*inst, tId, convType, convId);
  } else {
    conv_events::notifyConversationDisplayChanged(*inst, ctx, tId, convType, convId);
  }
  return nullptr;
}

void unhideConversationIfNeeded(const core::CoreInstancePtr& inst, const std::string& tId, int32_t convType,
                                const std::string& convId) {
  if (!inst || !engine_runtime::requireEngineDB(inst.get())) return;
  auto engine = engine_runtime::engineConversation(*inst);
  if (!engine) return;
  auto row = engine->GetLocalConversation(guard::instCtx(inst.get(), tId), convId, convType);
  if (!row || !hiddenByUser(*row)) return;
  // The row's own SpaceId is passed on; if it is blank, the call answers with an argument error
  // that ends up in the log. The hidden check is made again inside, on a row read after the ensure
  // step.
  if (auto err = applyConversationHide(inst, tId, row->SpaceId, convType, convId, false)) {
    engine_runtime::logOmbrixError(inst.get(), tId, "ConvHide unhide on open", err);
  }
}

void finishWaitDeleteConvLocal(core::CoreInstance* inst, const ccontext::ContextPtr& ctx, const std::string& tId,
                               const vymodel::ConvUniqueModel& key, std::string_view engineConvId) {
  // The engine id is only tested for being set: an empty one means there is nothing to finish. The
  // patch itself finds the row by type and conversation id.
  if (!inst || !inst->userCtx || engineConvId.empty() || key.convId.empty()) return;
  auto engine = engine_runtime::engineConversation(*inst);
  if (!engine) return;
  const db_interface::ColumnMap columns{{"status", int32_t{0}}};
  if (auto err = engine->PatchLocalConversationFields(ctx, key.convType, key.convId, &columns)) {
    engine_runtime::logOptionalLocalErr(inst, tId, "ConvDelete clear wait-delete status", err,
                                        "convId=" + key.convId);
  }
}

}  // namespace pc::api_impl::conv_ops
