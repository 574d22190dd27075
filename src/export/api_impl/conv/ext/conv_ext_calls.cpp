/*
 * Answers the host's calls on one conversation's settings, its draft and the newest chat. A
 * settings change decodes the parameters, works out the record's id, saves to the record on this
 * device and only then turns to the platform, so a failed save ends the call before any request.
 * Mark-unread and screenshot keep the record's lock during their request, while the auto-delete
 * calls let it go after the save. The draft and newest-chat calls go to the engine's conversation
 * store instead of the record.
 */
#include "export/api_impl/conv/ext/conv_ext_calls.h"

#include <algorithm>

#include "compat/errcode/errcode.h"
#include "compat/vymodel/conversation.h"
#include "export/api_impl/conv/active/active_state.h"
#include "export/api_impl/conv/events/conv_group_display.h"
#include "export/api_impl/conv/ext/conv_ext_lock.h"
#include "export/api_impl/conv/ext/conv_ext_params.h"
#include "export/api_impl/conv/ext/conv_ext_record.h"
#include "export/api_impl/conv/ext/conv_ext_sync.h"
#include "export/api_impl/conv/item/conv_keys.h"
#include "export/api_impl/conv/ops/conv_call_frame.h"
#include "export/api_impl/conv/ops/conv_call_ops.h"
#include "export/api_impl/conv/ops/conv_ids.h"
#include "export/api_impl/core/guard/call_space.h"
#include "export/api_impl/core/params/params.h"
#include "export/api_impl/core/platform_host/platform_post.h"
#include "export/api_impl/core/platform_json/readers.h"
#include "export/api_impl/core/runtime/engine_access.h"
#include "export/api_impl/core/runtime/ombrix_runtime.h"
#include "export/api_impl/grp/relation/group_relation.h"
#include "export/api_impl/grp/relation/input_restriction.h"
#include "internal/conversation_msg/conversation.h"
#include "tools/text/text.h"

namespace pc::api_impl::conv_ext {
namespace {

using conv_ops::CallSpace;
using conv_ops::ConvAnswer;
using conv_ops::ConvCallScope;
using Unexpected = std::unexpected<errs::Error>;

constexpr std::string_view kGroupUpdateInfoPath = "/platform/space/group/update_info";

template <class T>
std::expected<T, errs::Error> decodeExtParams(const ConvCallScope& s, std::string_view name) {
  auto p = export_api_impl_params::parseJSONParam<T>(s.params);
  // The call's name travels with the parse error, so the host's answer tells which call had bad
  // parameters.
  if (!p) return std::unexpected(export_api_impl_params::ParamFailure(name, p.error()));
  // The host's node id is never used: the call works on the selected node.
  p->nodeId = s.inst ? s.inst->selectNodeId() : std::string();
  // Settles the type from the id before a step tests it. The requires check compiles this out for
  // a record without convType, such as ConvRecentActiveParam.
  if constexpr (requires { p->convType; }) p->convType = conv_ops::convTypeForId(p->convType, p->convId);
  return p;
}

// The conversation key of a settings call: the selected node and the call's space, or the space
// the task works in.
template <class P>
vymodel::ConvUniqueModel settingsKey(const ConvCallScope& s, const P& p) {
  vymodel::ConvUniqueModel key;
  key.nodeId = p.nodeId;
  // Resolved here once, so the record's name and the space sent to the platform come from the same
  // value.
  key.spaceId = translateParamSpaceId(s.inst.get(), p.spaceId);
  key.convType = p.convType;
  key.convId = p.convId;
  return key;
}

// The record of a conversation. A blank id names none (the engine id would name the account's chat
// with nobody), unless the type names its own conversation.
ConvExtRecordId recordOf(const ConvCallScope& s, std::string_view spaceId, int32_t convType, std::string_view convId) {
  // The empty id returned here is blank: loading it gives an empty object, and patching it fails
  // with kConvGone.
  if (text::IsBlank(convId) && conv_item::specialConvId(convType).empty()) return {};
  return convExtRecordIdOf(s.inst.get(), conv_ops::conversationIDForPath(s.inst.get(), spaceId, convType, convId));
}
ConvExtRecordId recordOf(const ConvCallScope& s, const vymodel::ConvUniqueModel& key) {
  return recordOf(s, key.spaceId, key.convType, key.convId);
}

// The patch under the record's lock, then the extension sync still under it, so a second change
// of the conversation waits for this one's request. The record keeps the patch when the sync fails.
ConvAnswer patchThenSyncExt(const ConvCallScope& s, const vymodel::ConvUniqueModel& key, const ConvExtRecordId& id,
                            const nlohmann::json& patch) {
  auto lock = lockConvExtConfig(id);
  // Only the save's error matters here; the merged object is dropped. A failed save returns before
  // the request, so the platform is not told of a value this device does not hold.
  if (auto err = patchConvExtConfig(id, patch).second) return Unexpected(err);
  // Sends the patch alone, not the merged record, so other settings kept on this device are not
  // pushed along with it.
  if (auto err = syncConvExtConfigToPlatform(s.inst, s.tId, key, patch)) return Unexpected(err);
  return conv_ops::okAnswer();
}

// The lock ends with this function, so the request a caller makes next does not hold up other
// changes of the conversation, unlike in patchThenSyncExt. A blank id takes no lock and comes back
// as kConvGone.
errs::Error patchLocked(const ConvExtRecordId& id, const nlohmann::json& patch) {
  auto lock = lockConvExtConfig(id);
  return patchConvExtConfig(id, patch).second;
}

ConvAnswer markAsUnreadStep(const ConvCallScope& s) {
  auto p = decodeExtParams<vymodel::ConvUniqueModel>(s, "ConvMarkAsUnread");
  if (!p) return Unexpected(p.error());
  if (p->convType == conv_item::kConvMemos) return Unexpected(errcode::NewArgs());
  const auto id = recordOf(s, *p);
  // Checked up front, so a conversation without a record neither takes a lock nor reaches the
  // platform.
  if (id.blank()) return Unexpected(errcode::New(errcode::kConvGone));
  return patchThenSyncExt(s, *p, id, {{"markUnread", true}});
}

ConvAnswer getAutoDelConfigStep(const ConvCallScope& s) {
  auto p = decodeExtParams<vymodel::ConvUniqueModel>(s, "ConvGetConvAutoDelMsgConfig");
  if (!p) return Unexpected(p.error());
  // A missing record and a blank id both load as an empty object, so this call still answers, with
  // "showBanner" true, where the setters would fail.
  const auto record = loadConvExtConfig(recordOf(s, *p));
  return nlohmann::ordered_json{{"nodeId", p->nodeId},
                                {"convId", p->convId},
                                {"convType", p->convType},
                                {"maintainDay", platform_json::mapInt32(record, {"maintainDay"})},
                                {"showBanner", platform_json::mapBoolDefault(record, "showBanner", true)}};
}

ConvAnswer setAutoDelStep(const ConvCallScope& s) {
  auto p = decodeExtParams<SetConvAutoDelMsgParam>(s, "ConvSetConvAutoDelMsg");
  if (!p) return Unexpected(p.error());
  const auto key = settingsKey(s, *p);
  const nlohmann::json patch{{"maintainDay", p->maintainDay}};
  // The save comes first, so a group keeps the new "maintainDay" in its record on this device even
  // when the server then refuses it and the call answers with the error.
  if (auto err = patchLocked(recordOf(s, key), patch)) return Unexpected(err);
  if (key.convType == conv_item::kConvGroup) {
    // The server's refusal is answered: the host would otherwise show a setting the group lacks.
    const nlohmann::json body{{"groupId", key.convId}, {"setting", {{"maintainDay", p->maintainDay}}}};
    auto answer = core_platform_host::platformPostAuthJSON(s.ctx, s.inst, s.tId, kGroupUpdateInfoPath, body);
    if (!answer) {
      engine_runtime::logOmbrixError(s.inst.get(), s.tId, "ConvSetConvAutoDelMsg group", answer.error());
      return Unexpected(answer.error());
    }
  } else {
    syncLegacyConvConfigUpdate(s.inst, s.tId, key, patch);
  }
  return conv_ops::okAnswer();
}

ConvAnswer setAutoDelBannerStep(const ConvCallScope& s) {
  auto p = decodeExtParams<SetConvAutoDelMsgBannerParam>(s, "ConvSetConvAutoDelMsgBanner");
  if (!p) return Unexpected(p.error());
  const auto key = settingsKey(s, *p);
  const nlohmann::json patch{{"showBanner", p->showBanner}};
  if (auto err = patchLocked(recordOf(s, key), patch)) return Unexpected(err);
  syncLegacyConvConfigUpdate(s.inst, s.tId, key, patch);
  return conv_ops::okAnswer();
}

ConvAnswer setScreenshotStep(const ConvCallScope& s) {
  auto p = decodeExtParams<ConvScreenshotSwitchParam>(s, "ConvSetScreenshotSwitch");
  if (!p) return Unexpected(p.error());
  // Tests the type settled by decodeExtParams, not the raw one from the host; a type other than
  // single is refused before the record is touched.
  if (p->convType != conv_item::kConvSingle) return Unexpected(errcode::NewArgs());
  const auto key = settingsKey(s, *p);
  return patchThenSyncExt(s, key, recordOf(s, key), {{"screenshot", p->screenshot}});
}

ConvAnswer avatarMoreOptStep(const ConvCallScope& s) {
  auto p = decodeExtParams<ConvGetAvatarMoreOptParam>(s, "ConvGetAccountAvatarMoreOptInfo");
  if (!p) return Unexpected(p.error());
  // Other conversation types get an empty object before the target is looked at, so a blank
  // targetAccountId is an error only in a group.
  if (p->convType != conv_item::kConvGroup) return nlohmann::ordered_json::object();
  if (text::IsBlank(p->targetAccountId)) return Unexpected(errcode::NewArgs());
  // Status 0 means no local group row, or a group waiting to be deleted or disbanded; 1 means
  // input is blocked and carries the reason; 2 is the rest. The order of the checks below counts:
  // a group that is both waiting to be disbanded and blocked answers 0 with an empty reason, not
  // 1.
  auto option = [](int32_t status, std::string reason) {
    return nlohmann::ordered_json{{"showAtStatus", status}, {"showAtReason", std::move(reason)}};
  };
  const auto row = group_relation::loadLocalGroupConversation(*s.inst, s.ctx, p->convId);
  if (!row) return option(0, "");
  const auto restriction =
      group_relation::resolveConvInputRestriction(*s.inst, s.ctx, s.tId, p->convType, p->convId, &*row);
  if (restriction.isWaitDelete || restriction.isWaitDisband) return option(0, "");
  if (restriction.blockInput) return option(1, restriction.blockInputMsg);
  return option(2, "");
}

ConvAnswer recentActiveStep(const ConvCallScope& s) {
  auto p = decodeExtParams<ConvRecentActiveParam>(s, "ConvGetRecentActive");
  if (!p) return Unexpected(p.error());
  // Checked before the engine is asked for, so a missing database is answered with its own error
  // rather than as kNotLoggedIn.
  if (auto db = engine_runtime::requireEngineDB(s.inst.get()); !db) return Unexpected(db.error());
  auto engine = engine_runtime::engineConversation(*s.inst);
  if (!engine) return Unexpected(errcode::New(errcode::kNotLoggedIn));
  auto rows = engine->GetAllConversationList(s.ctx);
  if (!rows) {
    engine_runtime::logOmbrixError(s.inst.get(), s.tId, "ConvGetRecentActive", rows.error());
    return Unexpected(rows.error());
  }
  // Newest first, and rows with equal times keep the engine's order. With a row of another type at
  // 500, a single chat at 300 and a group at 200, the loop below skips the first and answers the
  // single chat.
  std::stable_sort(rows->begin(), rows->end(),
                   [](const auto& a, const auto& b) { return a.LastMsgSendTime > b.LastMsgSendTime; });
  for (const auto& row : *rows) {
    const auto [type, id] = conv_item::convIdFromLocalConversation(&row);
    if (type != conv_item::kConvSingle && type != conv_item::kConvGroup) continue;
    const auto model = conv_events::localConversationToVY(*s.inst, s.ctx, s.tId, p->nodeId, type, id, &row);
    // The model is written to text and parsed back to get a JSON tree. With exceptions off, bad
    // text gives a discarded value, which the next line turns into an error.
    auto answer = nlohmann::ordered_json::parse(jsonx::Write(model), nullptr, /*allow_exceptions=*/false);
    if (answer.is_discarded()) return Unexpected(errs::New("conversation model has no JSON form"));
    return answer;
  }
  // Reached when there are no rows, or none is a single or group chat; that is an empty answer,
  // not an error.
  return conv_ops::emptyAnswer();
}

ConvAnswer setDraftStep(const ConvCallScope& s) {
  auto p = decodeExtParams<ConvSetDraftParam>(s, "ConvSetDraft");
  if (!p) return Unexpected(p.error());
  // Comes before the database and login checks, so a blank id answers kConvGone whatever their
  // state.
  if (text::IsBlank(p->convId)) return Unexpected(errcode::New(errcode::kConvGone));
  if (auto db = engine_runtime::requireEngineDB(s.inst.get()); !db) return Unexpected(db.error());
  auto engine = engine_runtime::engineConversation(*s.inst);
  if (!engine) return Unexpected(errcode::New(errcode::kNotLoggedIn));
  // The open conversation's draft is shown when the host leaves it, not on every keystroke.
  const bool active = conv_active::isEnterConvUnique(*s.inst, p->convType, p->convId, "");
  // The one answer held in "active" drives both this mark and the last argument of the save, so
  // the two agree even if the host leaves the conversation in between.
  if (active) conv_active::markDraftHasChange(*s.inst);
  if (auto err = engine->SetConversationDraftLocal(s.ctx, p->convType, p->convId, p->draftTextMsg, !active)) {
    engine_runtime::logOmbrixError(s.inst.get(), s.tId, "ConvSetDraft", err);
    return Unexpected(err);
  }
  return conv_ops::okAnswer();
}

}  // namespace

// Each line ties a call name to its step and to whether the call must have a space. A step sees
// only the scope and returns an answer or an error; it never handles the callback itself.
PC_CONV_CALL_DEFINE(ConvMarkAsUnread, CallSpace::kRequired, markAsUnreadStep)
PC_CONV_CALL_DEFINE(ConvGetConvAutoDelMsgConfig, CallSpace::kRequired, getAutoDelConfigStep)
PC_CONV_CALL_DEFINE(ConvSetConvAutoDelMsg, CallSpace::kRequired, setAutoDelStep)
PC_CONV_CALL_DEFINE(ConvSetConvAutoDelMsgBanner, CallSpace::kRequired, setAutoDelBannerStep)
PC_CONV_CALL_DEFINE(ConvSetScreenshotSwitch, CallSpace::kRequired, setScreenshotStep)
PC_CONV_CALL_DEFINE(ConvGetAccountAvatarMoreOptInfo, CallSpace::kRequired, avatarMoreOptStep)
// Its params name only the node: it binds a space when one is given and otherwise reads the rows of
// the space the task works in.
PC_CONV_CALL_DEFINE(ConvGetRecentActive, CallSpace::kOptional, recentActiveStep)
PC_CONV_CALL_DEFINE(ConvSetDraft, CallSpace::kRequired, setDraftStep)

void ConvSearch(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb) {
  // The model call's task keeps the space bound here.
  auto binding = guard::bindCallSpace(params);
  // The binding is not read again but has to stay a named local: a discarded temporary would end
  // before this call starts its task.
  conv_ops::ConvGetInfo(c, params, tId, std::move(cb));
}

}  // namespace pc::api_impl::conv_ext
