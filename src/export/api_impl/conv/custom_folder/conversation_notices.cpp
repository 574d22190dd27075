/*
 * Routes a platform notice by its action string to a folder snapshot update, a conversation
 * removal, an extension update or a one-column patch of the local row. Handlers that concern a
 * single conversation first reduce the payload to a checked key and drop the notice when that
 * check fails. Row changes are handed to the store before the display event is raised, so code
 * that reads the row on the event can find the new value. No state is kept here between notices;
 * it lives in the instance and the engine's store.
 */
#include "export/api_impl/conv/custom_folder/conversation_notices.h"

#include <array>
#include <string>

#include "export/api_impl/conv/active/active_state.h"
#include "export/api_impl/conv/custom_folder/folder_sync.h"
#include "export/api_impl/conv/events/conv_change_events.h"
#include "export/api_impl/conv/item/conv_keys.h"
#include "export/api_impl/conv/translate/translate_ext.h"
#include "export/api_impl/conv/translate/translate_store.h"
#include "export/api_impl/core/guard/inst_ctx.h"
#include "export/api_impl/core/platform_json/readers.h"
#include "export/api_impl/core/runtime/engine_access.h"
#include "export/api_impl/core/runtime/ombrix_runtime.h"
#include "export/api_impl/grp/conv/local_group_conv.h"
#include "internal/conversation_msg/conversation.h"
#include "tools/text/text.h"

namespace pc::api_impl::conv_custom_folder {
namespace {

constexpr std::string_view kNoticeModule = "conv_notify";
constexpr std::string_view kPatchOperation = "conversation_section7";
constexpr std::string_view kDeletedOperation = "conversation_deleted";
constexpr std::string_view kExtOperation = "conversation_ext";

// The conversation a payload names. Id and type are filled as far as the payload gives them even
// when accepted stays false, so the rejection logs can show what arrived.
struct NoticeKey {
  std::string convId;
  int32_t convType = 0;
  bool accepted = false;
};

NoticeKey noticeKeyOf(const nlohmann::json& payload) {
  NoticeKey key;
  if (!payload.is_object()) return key;
  key.convId = text::Trimmed(platform_json::mapString(payload, {"convId"}));
  key.convType = platform_json::mapInt32(payload, {"convType"});
  // Both tests are needed: an id made of blanks trims to empty and is refused even when its type
  // is known.
  key.accepted = !key.convId.empty() && isAcceptedNoticeConvType(key.convType);
  return key;
}

// The one column each patch action writes, and the payload key that carries its value. The server
// leaves a zero value out, so an unpin, an unhide or a normal receive option arrives without one;
// a read position never moves back to 0, so a read notice without one changes nothing.
struct ColumnPatch {
  std::string_view action;
  std::string_view column;
  std::string_view payloadKey;
  bool zeroWhenMissing;
};
constexpr std::array<ColumnPatch, 4> kColumnPatches{{
    {"conversation_read_changed", "read_ui_seq", "readUiSeq", false},
    {"conversation_hidden_changed", "hide_time", "hideTime", true},
    {"conversation_pinned_changed", "is_pinned", "isPinned", true},
    {"conversation_recv_opt_changed", "recv_opt", "recvOpt", true},
}};

// A key that is present with null counts as missing, so a read notice with readUiSeq null keeps
// the row just like one without the key. An explicit 0 does count as a value and goes on to the
// write.
bool carriesValue(const nlohmann::json& payload, std::string_view key) {
  const auto it = payload.find(key);
  return it != payload.end() && !it->is_null();
}

// Builds a one-column map from the matched table row and patches the local conversation with it.
// For example, a hidden notice with hideTime 5 patches hide_time to 5 and names no other column.
void applyConversationSection7Notify(core::CoreInstance& inst, const ColumnPatch& patch,
                                     const nlohmann::json& payload) {
  const NoticeKey key = noticeKeyOf(payload);
  if (!key.accepted) {
    inst.LogE("", kNoticeModule, "conversation §7.5 notify rejected convId=%v convType=%v action=%v", key.convId,
              key.convType, patch.action);
    return;
  }
  const auto engine = engine_runtime::engineConversation(inst);
  if (!engine) return;
  if (!patch.zeroWhenMissing && !carriesValue(payload, patch.payloadKey)) {
    inst.LogI(kPatchOperation, kNoticeModule, "conversation notify without %v, row kept convId=%v convType=%v action=%v",
              patch.payloadKey, key.convId, key.convType, patch.action);
    return;
  }
  const db_interface::ColumnMap columns{
      {std::string(patch.column), platform_json::mapInt64(payload, {patch.payloadKey})}};
  const auto ctx = guard::instCtx(&inst, kPatchOperation);
  // A failed patch is logged and ends the handler, because a display event would announce a change
  // that was not stored.
  if (auto err = engine->PatchLocalConversationFields(ctx, key.convType, key.convId, &columns)) {
    engine_runtime::logOptionalLocalErr(&inst, kPatchOperation, "conversation §7.5 patch", err,
                                        "convId=" + key.convId + " convType=" + std::to_string(key.convType) +
                                            " action=" + std::string(patch.action));
    return;
  }
  conv_events::notifyConversationDisplayChanged(inst, ctx, "", key.convType, key.convId);
}

// The type has to be checked here, since the shared removal below tests only that the id is not
// blank.
void applyConversationDeletedNotify(core::CoreInstance& inst, const nlohmann::json& payload) {
  const NoticeKey key = noticeKeyOf(payload);
  if (!key.accepted) {
    inst.LogE("", kNoticeModule, "conversation deleted notify rejected convId=%v convType=%v", key.convId,
              key.convType);
    return;
  }
  applyConversationDeletedLocal(inst, key.convType, key.convId);
}

void applyConversationExtChanged(core::CoreInstance& inst, const nlohmann::json& payload) {
  const NoticeKey key = noticeKeyOf(payload);
  if (!key.accepted) {
    inst.LogE("", kNoticeModule, "conversation ext notify rejected convId=%v convType=%v", key.convId, key.convType);
    return;
  }
  const auto ext = payload.find("extProp");
  // Anything but an object under extProp leaves the row as it is and raises no event.
  if (ext == payload.end() || !ext->is_object()) return;
  const auto patch = conv_translate::convExtParamsToPatch(&*ext);
  // A patch that is absent or has no entries stops here, so a notice with nothing to store does
  // not refresh the display.
  if (!patch || patch->empty()) return;
  const auto ctx = guard::instCtx(&inst, kExtOperation);
  conv_translate::persistTranslateExtToLocalConv(inst, ctx, key.convType, key.convId, *patch);
  conv_events::notifyConversationDisplayChanged(inst, ctx, kExtOperation, key.convType, key.convId);
}

}  // namespace

// Uses the item code's own list of known types, so a type added there is accepted in notices as
// well.
bool isAcceptedNoticeConvType(int32_t convType) { return conv_item::isKnownConvType(convType); }

// The steps are independent of each other: a failed wipe or delete is logged and the folder events
// still go out. Without an engine the store steps are skipped, but the open conversation is still
// cleared and the folder pages are still told.
void applyConversationDeletedLocal(core::CoreInstance& inst, int32_t convType, std::string_view convId) {
  const std::string id = text::Trimmed(convId);
  // A blank id ends the call before the open conversation or the store is touched.
  if (id.empty()) return;
  // An empty space compares as "main": a conversation open in another space stays open.
  conv_active::clearActiveConvIfMatch(inst, {inst.selectNodeId(), "", convType, id});
  if (const auto engine = engine_runtime::engineConversation(inst)) {
    const auto ctx = guard::instCtx(&inst, kDeletedOperation);
    const std::string detail = "convId=" + id + " convType=" + std::to_string(convType);
    if (auto err = engine->WipeConversationLocal(ctx, convType, id))
      engine_runtime::logOptionalLocalErr(&inst, kDeletedOperation, "conversation deleted wipe local", err, detail);
    // The row goes even when its messages could not all be wiped.
    if (auto err = engine->DeleteLocalConversation(ctx, id, convType))
      engine_runtime::logOptionalLocalErr(&inst, kDeletedOperation, "conversation deleted delete local", err, detail);
  }
  conv_events::emitFolderConvListDeletedForSceneConv(inst, kDeletedOperation, convType, id);
  if (convType == conv_item::kConvGroup) group_conv::triggerFolderConvPullAfterGroupRemoved(inst, kDeletedOperation);
  inst.LogI(kDeletedOperation, kNoticeModule, "conversation deleted applied locally convId=%v convType=%v accountId=%v",
            id, convType, inst.loginUserID());
}

// The result says whether the action belongs here, not whether it was carried out. A known action
// with a null instance is still claimed, so it does not go on to another handler. The two unnamed
// arguments are not used.
bool tryHandleConversationPlatformNotify(const core::CoreInstancePtr& inst, std::string_view kind,
                                         std::string_view action, std::string_view spaceId, std::string_view,
                                         std::string_view, const nlohmann::json& payload) {
  if (kind != "conversation") return false;
  const nlohmann::json& body = payload;
  if (action == "conv_folder_changed") {
    // This is the one action that uses the space passed beside the payload; the other handlers
    // take their key from the payload alone.
    if (inst) applyConvFolderNotify(*inst, spaceId, body);
    return true;
  }
  if (action == "conversation_deleted") {
    if (inst) applyConversationDeletedNotify(*inst, body);
    return true;
  }
  if (action == "conversation_ext_changed") {
    if (inst) applyConversationExtChanged(*inst, body);
    return true;
  }
  // These actions differ only in their table row, so another integer column can be supported by
  // adding a row. A name that matches no row falls through to false.
  for (const auto& patch : kColumnPatches) {
    if (action != patch.action) continue;
    if (inst) applyConversationSection7Notify(*inst, patch, body);
    return true;
  }
  return false;
}

}  // namespace pc::api_impl::conv_custom_folder
