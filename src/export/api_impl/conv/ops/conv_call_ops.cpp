/*
 * Carries out the host's calls on a single conversation, each as one step that runConvCall runs on
 * a worker. A step usually decodes its params through decodeConvParams, rejects keys it cannot
 * serve, obtains the engine and returns either a JSON answer or an error. Pin and receive option
 * share sendConversationSetting, while delete chooses between a real delete and a mere hide. The
 * steps keep no state of their own; what they change lives in the engine, the platform and the
 * instance's active-conversation state. The macro lines at the end tie each step to its public
 * name and its space rule.
 */
#include "export/api_impl/conv/ops/conv_call_ops.h"

#include <optional>

#include "compat/errcode/errcode.h"
#include "compat/vymodel/conversation.h"
#include "export/api_impl/conv/active/active_state.h"
#include "export/api_impl/conv/events/conv_change_events.h"
#include "export/api_impl/conv/events/conv_group_display.h"
#include "export/api_impl/conv/item/conv_keys.h"
#include "export/api_impl/conv/ops/conv_call_frame.h"
#include "export/api_impl/conv/ops/conv_ensure.h"
#include "export/api_impl/conv/ops/conv_hide.h"
#include "export/api_impl/conv/ops/conv_ids.h"
#include "export/api_impl/conv/ops/conv_records.h"
#include "export/api_impl/conv/ops/unread_total.h"
#include "export/api_impl/core/guard/call_space.h"
#include "export/api_impl/core/guard/guards.h"
#include "export/api_impl/core/params/params.h"
#include "export/api_impl/core/platform_host/instance_host.h"
#include "export/api_impl/core/platform_session/conversation_calls.h"
#include "export/api_impl/core/runtime/engine_access.h"
#include "export/api_impl/core/runtime/ombrix_runtime.h"
#include "export/api_impl/grp/relation/input_restriction.h"
#include "internal/conversation_msg/conversation.h"
#include "pkg/db/db_interface/db_interface.h"
#include "tools/jsonx/jsonx.h"
#include "tools/text/text.h"

namespace pc::api_impl::conv_ops {
namespace {

using conversation_msg::Conversation;
using Unexpected = std::unexpected<errs::Error>;

// T must have nodeId, convType and convId, because all three are touched after decoding. The name
// only labels the error when the params do not parse.
template <class T>
std::expected<T, errs::Error> decodeConvParams(const ConvCallScope& s, std::string_view name) {
  auto p = export_api_impl_params::parseJSONParam<T>(s.params);
  if (!p) return std::unexpected(export_api_impl_params::ParamFailure(name, p.error()));
  // The host's node id is never used: the call works on the selected node.
  p->nodeId = s.inst ? s.inst->selectNodeId() : std::string();
  // A special id names its own conversation, whatever type came with it.
  p->convType = convTypeForId(p->convType, p->convId);
  return p;
}

// The engine's conversation module of a signed-in engine; 50102 otherwise.
std::expected<std::shared_ptr<Conversation>, errs::Error> signedInEngine(const core::CoreInstancePtr& inst) {
  // Has to come first: it is the check that turns away a missing instance, and the next line
  // dereferences the pointer.
  if (auto db = engine_runtime::requireEngineDB(inst.get()); !db) return std::unexpected(db.error());
  auto engine = engine_runtime::engineConversation(*inst);
  if (!engine) return std::unexpected(errcode::New(errcode::kNotLoggedIn));
  return engine;
}

errs::Error convGone() { return errcode::New(errcode::kConvGone); }

void logStep(const ConvCallScope& s, std::string_view label, const errs::Error& err) {
  engine_runtime::logOmbrixError(s.inst.get(), s.tId, label, err);
}

// The write order of every setting: ensure, the engine (which fails the call), the platform (only
// logged). The local row and the lists are left to the caller.
errs::Error sendConversationSetting(const ConvCallScope& s, std::string_view name, std::string_view spaceId,
                                    int32_t convType, const std::string& convId, vymodel::SetConversationsReq req,
                                    const nlohmann::json& platformFields) {
  auto engine = signedInEngine(s.inst);
  if (!engine) return engine.error();
  if (auto ensured = ensureLocalOmbrixConversation(s.inst.get(), s.ctx, convType, convId); ensured.err) {
    logStep(s, std::string(name) + " ensure", ensured.err);
    return ensured.err;
  }
  // The request is taken by value and its identity fields are filled in here, so a caller sets
  // only the option it changes.
  req.spaceId = text::Trimmed(spaceId);
  req.convId = convId;
  req.convType = convType;
  if (auto err = (*engine)->SetConversation(s.ctx, convType, convId, &req)) {
    logStep(s, name, err);
    return err;
  }
  postPlatformSettingLogged(s.inst, s.ctx, s.tId, name, spaceId, convType, convId, platformFields);
  return nullptr;
}

ConvAnswer pinStep(const ConvCallScope& s) {
  auto p = decodeConvParams<vymodel::ConvPinParams>(s, "ConvPin");
  if (!p) return Unexpected(p.error());
  // Memos cannot be pinned, and a blank space is refused before anything is sent.
  if (p->convType == conv_item::kConvMemos || text::IsBlank(p->spaceId)) return Unexpected(errcode::NewArgs());
  // The same number goes to three places: the engine request, the platform field and the local
  // column. Pinning sends 1 to each, unpinning 0.
  const int32_t value = p->isPinned ? 1 : 0;
  vymodel::SetConversationsReq req;
  req.isPinned = value;
  if (auto err = sendConversationSetting(s, "ConvPin", p->spaceId, p->convType, p->convId, req, {{"isPinned", value}})) {
    return Unexpected(err);
  }
  auto engine = engine_runtime::engineConversation(*s.inst);
  const db_interface::ColumnMap columns{{"is_pinned", value}};
  // The engine has already accepted the setting, so a failed patch is logged and the call still
  // succeeds. The patch precedes the notification so that the row holds the new pin when the list
  // item is shown again.
  if (auto err = engine ? engine->PatchLocalConversationFields(s.ctx, p->convType, p->convId, &columns) : nullptr) {
    logStep(s, "ConvPin patch local", err);
  }
  conv_events::notifyConversationDisplayChanged(*s.inst, s.ctx, s.tId, p->convType, p->convId);
  return okAnswer();
}

// Unlike pinStep, this neither patches the local row nor announces a display change itself; it
// ends once the setting is sent.
ConvAnswer setRecvOptStep(const ConvCallScope& s) {
  auto p = decodeConvParams<ConvRecvOptParams>(s, "ConvSetRecvOpt");
  if (!p) return Unexpected(p.error());
  // Tested before the space, so a call that lacks both id and space gets the conversation-gone
  // error and not the argument error.
  if (p->convId.empty()) return Unexpected(convGone());
  if (text::IsBlank(p->spaceId)) return Unexpected(errcode::NewArgs());
  vymodel::SetConversationsReq req;
  req.recvOpt = p->recvOpt;
  if (auto err = sendConversationSetting(s, "ConvSetRecvOpt", p->spaceId, p->convType, p->convId, req,
                                         {{"recvOpt", p->recvOpt}})) {
    return Unexpected(err);
  }
  return okAnswer();
}

ConvAnswer getRecvOptStep(const ConvCallScope& s) {
  auto p = decodeConvParams<vymodel::ConvUniqueModel>(s, "ConvGetRecvOpt");
  if (!p) return Unexpected(p.error());
  if (p->convId.empty()) return Unexpected(convGone());
  auto opt = loadConversationRecvOpt(s.inst, s.ctx, s.tId, *p);
  if (!opt) return Unexpected(opt.error());
  // The answer is the bare number, not an object: a stored option of 2 is answered as 2.
  return nlohmann::ordered_json(*opt);
}

ConvAnswer hideStep(const ConvCallScope& s) {
  auto p = decodeConvParams<vymodel::ConvHideParams>(s, "ConvHide");
  if (!p) return Unexpected(p.error());
  if (p->convType == conv_item::kConvMemos) return Unexpected(errcode::NewArgs());
  // The flag comes from the params, so this one call serves both directions; deleteStep uses the
  // same function with a fixed true.
  if (auto err = applyConversationHide(s.inst, s.tId, p->spaceId, p->convType, p->convId, p->hide)) {
    return Unexpected(err);
  }
  return okAnswer();
}

// Clears the conversation on both sides; the row stays waiting for deletion until the platform
// confirmed, so a failed platform delete is retried by the next delete.
errs::Error hardDeleteConversation(const ConvCallScope& s, Conversation& engine, const vymodel::ConvUniqueModel& key,
                                   const std::string& engineConvId) {
  // The engine goes first, and if it fails the platform is never asked. The local finish at the
  // end is reached only when both deletes succeeded.
  if (auto err = engine.DeleteConversationAndDeleteAllMsg(s.ctx, key.convType, key.convId)) return err;
  auto space = guard::requireCallerSpaceId(key.spaceId);
  if (!space) return space.error();
  auto host = core_platform_host::hostOf(s.inst);
  if (auto err = platform_session::postPlatformConversationDelete(s.ctx, host.get(), s.tId, *space, key.convId,
                                                                  key.convType)) {
    logStep(s, "ConvDelete conversation/delete", err);
    return err;
  }
  finishWaitDeleteConvLocal(s.inst.get(), s.ctx, s.tId, key, engineConvId);
  return nullptr;
}

ConvAnswer deleteStep(const ConvCallScope& s) {
  auto p = decodeConvParams<vymodel::ConvUniqueModel>(s, "ConvDelete");
  if (!p) return Unexpected(p.error());
  if (p->convId.empty()) return Unexpected(convGone());
  if (p->convType == conv_item::kConvMemos) return Unexpected(errcode::NewArgs());
  // Done before the steps that can fail, so a delete that fails later still leaves this
  // conversation no longer open.
  conv_active::clearActiveConvIfMatch(*s.inst, *p);
  const std::string engineConvId = conversationIDForPath(s.inst.get(), p->spaceId, p->convType, p->convId);
  if (engineConvId.empty()) return Unexpected(convGone());
  auto engine = signedInEngine(s.inst);
  if (!engine) return Unexpected(engine.error());
  auto read = (*engine)->GetLocalConversation(s.ctx, p->convId, p->convType);
  // The pointer refers into `read`, which therefore has to outlive the restriction check and the
  // decision below. It is null when the read gave no row.
  const model_struct::LocalConversation* row = read ? &*read : nullptr;
  const auto restriction = group_relation::resolveConvInputRestriction(*s.inst, s.ctx, s.tId, p->convType, p->convId, row);
  const bool special = p->convType == conv_item::kConvNotification || p->convType == conv_item::kConvAnnounce;
  // An ordinary chat with a normal row is only hidden. It is really deleted when it has no row,
  // when its group is waiting to be disbanded, or when an earlier delete left the row waiting.
  // Notification and announcement conversations are hidden whatever their row says, because
  // `special` rules out the other branch.
  const bool hardDelete = !special && (!row || restriction.isWaitDisband || row->IsWaitDelete());
  const errs::Error err = hardDelete ? hardDeleteConversation(s, **engine, *p, engineConvId)
                                     : applyConversationHide(s.inst, s.tId, p->spaceId, p->convType, p->convId, true);
  if (err) {
    logStep(s, "ConvDelete", err);
    return Unexpected(err);
  }
  // Sent after a hide as well as after a real delete, since the host asked for a delete in both
  // cases; a failed call has already returned.
  conv_events::emitFolderConvListDeletedForSceneConv(*s.inst, s.tId, p->convType, p->convId);
  return okAnswer();
}

ConvAnswer markAsReadStep(const ConvCallScope& s) {
  auto p = decodeConvParams<vymodel::ConvUniqueModel>(s, "ConvMarkAsRead");
  if (!p) return Unexpected(p.error());
  // Memos are answered with success before the engine is asked for, so this path works even
  // without a signed-in engine.
  if (p->convType == conv_item::kConvMemos) return okAnswer();
  auto engine = signedInEngine(s.inst);
  if (!engine) return Unexpected(engine.error());
  if (auto err = (*engine)->MarkConversationMessageAsRead(s.ctx, p->convType, p->convId)) {
    logStep(s, "ConvMarkAsRead", err);
    return Unexpected(err);
  }
  return okAnswer();
}

ConvAnswer getInfoStep(const ConvCallScope& s) {
  // The scope holds the core weakly. Locking it once keeps it alive, if it still exists, across
  // both sign-in checks.
  auto core = s.core.lock();
  if (auto err = guard::requireLoggedIn(core.get(), s.tId)) return Unexpected(err);
  auto p = decodeConvParams<vymodel::ConvUniqueModel>(s, "ConvGetInfo");
  if (!p) return Unexpected(p.error());
  if (p->convType == conv_item::kConvSelfCmdSync) return Unexpected(convGone());
  auto engine = signedInEngine(s.inst);
  if (!engine) return Unexpected(engine.error());
  // The model is built from what is known: a conversation that cannot be stored has no row.
  (void)ensureLocalOmbrixConversation(s.inst.get(), s.ctx, p->convType, p->convId);
  auto read = (*engine)->GetLocalConversation(s.ctx, p->convId, p->convType);
  // Checked a second time because the ensure step and the read take time, and the user may have
  // signed out meanwhile; no model is then built for the ended session.
  if (auto err = guard::requireLoggedIn(core.get(), s.tId)) return Unexpected(err);
  const auto model = conv_events::localConversationToVY(*s.inst, s.ctx, s.tId, p->nodeId, p->convType, p->convId,
                                                        read ? &*read : nullptr);
  auto answer = nlohmann::ordered_json::parse(jsonx::Write(model), nullptr, /*allow_exceptions=*/false);
  // Parsing without exceptions reports bad text as a discarded value. It must become an error
  // here, because runConvCall reads a discarded value as success with empty data.
  if (answer.is_discarded()) return Unexpected(errs::New("conversation model has no JSON form"));
  return answer;
}

// Takes nothing from the params, so there is no decoding; the payload is built from the instance
// alone.
ConvAnswer totalUnreadStep(const ConvCallScope& s) { return buildTotalUnreadPullPayload(s.inst.get()); }

ConvAnswer setDraftOnlyPCStep(const ConvCallScope& s) {
  // Tested before the params are decoded, and answered with the not-ready code where the other
  // steps use the not-logged-in one.
  if (!s.inst || !s.inst->userCtx) return Unexpected(errcode::New(errcode::kCoreNotReady));
  auto p = decodeConvParams<ConvSetDraftOnlyPCParam>(s, "ConvSetDraftOnlyPC");
  if (!p) return Unexpected(p.error());
  if (text::IsBlank(p->convId)) return Unexpected(convGone());
  auto engine = engine_runtime::engineConversation(*s.inst);
  if (!engine) return Unexpected(errcode::New(errcode::kCoreNotReady));
  // Set before the write, so the flag stands even if the write fails. ConvSetActiveSync consumes
  // it at the next switch to decide whether the conversation being left needs its list item shown
  // again.
  conv_active::markDraftHasChange(*s.inst);
  if (auto err = engine->SetConversationDraftLocal(s.ctx, p->convType, p->convId, p->draftTextMsg, false)) {
    logStep(s, "ConvSetDraftOnlyPC", err);
    return Unexpected(err);
  }
  return okAnswer();
}

}  // namespace

std::expected<int32_t, errs::Error> loadConversationRecvOpt(const core::CoreInstancePtr& inst,
                                                            const ccontext::ContextPtr& ctx, const std::string& tId,
                                                            const vymodel::ConvUniqueModel& key) {
  // The row is ensured first, so a conversation the engine has not stored yet can still be
  // answered.
  if (auto ensured = ensureLocalOmbrixConversation(inst.get(), ctx, key.convType, key.convId); ensured.err) {
    return std::unexpected(ensured.err);
  }
  auto engine = signedInEngine(inst);
  if (!engine) return std::unexpected(engine.error());
  auto row = (*engine)->GetLocalConversation(ctx, key.convId, key.convType);
  if (!row) {
    // A missing row is an expected outcome and becomes the conversation-gone error without a log
    // entry; other read errors are logged and passed on unchanged.
    if (engine_runtime::isLocalRecordNotFound(row.error())) return std::unexpected(convGone());
    engine_runtime::logOmbrixError(inst.get(), tId, "ConvGetRecvOpt", row.error());
    return std::unexpected(row.error());
  }
  return row->RecvOpt;
}

// With kRequired the frame answers 50110 and the step never runs when the params name no space;
// kOptional lets the step run without one. The header declares these functions from
// PC_CONV_CALL_NAMES, so a new call needs an entry there too.
PC_CONV_CALL_DEFINE(ConvPin, CallSpace::kRequired, pinStep)
PC_CONV_CALL_DEFINE(ConvSetRecvOpt, CallSpace::kRequired, setRecvOptStep)
PC_CONV_CALL_DEFINE(ConvGetRecvOpt, CallSpace::kRequired, getRecvOptStep)
PC_CONV_CALL_DEFINE(ConvHide, CallSpace::kRequired, hideStep)
PC_CONV_CALL_DEFINE(ConvDelete, CallSpace::kRequired, deleteStep)
PC_CONV_CALL_DEFINE(ConvMarkAsRead, CallSpace::kOptional, markAsReadStep)
PC_CONV_CALL_DEFINE(ConvGetInfo, CallSpace::kRequired, getInfoStep)
PC_CONV_CALL_DEFINE(ConvGetTotalUnreadCount, CallSpace::kOptional, totalUnreadStep)
PC_CONV_CALL_DEFINE(ConvSetDraftOnlyPC, CallSpace::kRequired, setDraftOnlyPCStep)

}  // namespace pc::api_impl::conv_ops
