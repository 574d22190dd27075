/*
 * Keeps the stored folder settings in step with the platform. A snapshot arrives as the answer to
 * a write, from a fetch, or inside a notice, and replaces the stored one as a whole. The store is
 * written before the reset event is emitted, so a host that reloads on the event finds the new
 * settings. For watermarks, one function only decides from version numbers, while its caller
 * gathers those numbers and carries out the decision.
 */
#include "export/api_impl/conv/custom_folder/folder_sync.h"

#include "compat/errcode/errcode.h"
#include "export/api_impl/conv/events/conv_list_item.h"
#include "export/api_impl/conv/events/folder_list_events.h"
#include "export/api_impl/core/guard/call_space.h"
#include "export/api_impl/core/guard/inst_ctx.h"
#include "export/api_impl/core/platform_host/instance_host.h"
#include "export/api_impl/core/platform_session/platform_session.h"
#include "export/api_impl/core/runtime/sync_watermark.h"
#include "export/api_impl/listener/host/event_queues.h"
#include "pkg/ccontext/ccontext.h"
#include "tools/text/text.h"

namespace pc::api_impl::conv_custom_folder {
namespace {

std::string encodeResetPayload(const core::CoreInstance& inst) {
  try {
    // Strict handling makes dump throw on an id that is not valid UTF-8; the event then goes out
    // with "{}" instead of being lost.
    return nlohmann::ordered_json{{"nodeId", inst.selectNodeId()}, {"spaceId", inst.uiSpaceId()}}.dump(
        -1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
  } catch (const std::exception&) {
    return "{}";
  }
}

std::expected<std::string, errs::Error> postPlatform(core::CoreInstance& inst, const ccontext::ContextPtr& ctx,
                                                     std::string_view operationId, std::string_view path,
                                                     const nlohmann::json& body) {
  const auto host = core_platform_host::hostOf(inst.weak_from_this().lock());
  // Without a host the request fails as not ready before anything is sent.
  if (!host) return std::unexpected(errcode::New(errcode::kCoreNotReady));
  return platform_session::doPlatformAuthWithRefresh(ctx, host.get(), operationId, "POST", path, body);
}

}  // namespace

void emitConvFolderListReset(core::CoreInstance& inst, std::string_view operationId) {
  auto self = inst.weak_from_this().lock();
  // An instance that is no longer held by a shared pointer gets neither the reset event nor the
  // unread report.
  if (!self) return;
  std::string text = encodeResetPayload(inst);
  // The lambda owns copies of the payload and the operation id, because operationId is only a view
  // and may be gone when the listener runs.
  listener::emitListener(self, "OnConvFolderListReset", text,
                         [text, op = std::string(operationId)](const listener::ListenerPtr& l) {
                           l->OnConvFolderListReset(text, op);
                         });
  conv_events::queueFolderUnreadReport(inst, operationId);
}

// Each failure returns at once, so a failed post or decode leaves the stored snapshot as it was,
// and no event is sent unless the new one was stored.
std::expected<convFolderSnapshot, errs::Error> writeConvFolder(core::CoreInstance& inst,
                                                               const ccontext::ContextPtr& ctx,
                                                               std::string_view operationId, std::string_view path,
                                                               const nlohmann::json& body) {
  auto data = postPlatform(inst, ctx, operationId, path, body);
  if (!data) return std::unexpected(data.error());
  auto snap = decodeConvFolderSnapshot(*data);
  if (!snap) return std::unexpected(snap.error());
  if (auto err = replaceConvFolderSnapshot(inst, ctx, *snap)) return std::unexpected(err);
  const std::string space = inst.currentSpaceId();
  // Without a current space there is no key to record the version under; the snapshot is already
  // stored and the event still follows.
  if (!space.empty()) engine_runtime::saveSpaceConvFolderVer(inst, space, snap->version, /*force=*/false);
  emitConvFolderListReset(inst, operationId);
  return snap;
}

// True only once the answer is stored. The context must already be bound to the same space as
// spaceId: the request names spaceId, while the store goes by the context. The version record is
// left to the caller.
bool fetchAndStoreConvFolder(core::CoreInstance& inst, const ccontext::ContextPtr& ctx, std::string_view operationId,
                             std::string_view spaceId) {
  const std::string space = text::Trimmed(spaceId);
  if (space.empty()) {
    inst.LogW(operationId, kFolderModule, "conv folder get skipped reason=spaceId");
    return false;
  }
  auto data = postPlatform(inst, ctx, operationId, kConvFolderGetPath, nlohmann::json{{"spaceId", space}});
  if (!data) {
    inst.LogW(operationId, kFolderModule, "conv folder get failed err=%v", data.error());
    return false;
  }
  auto snap = decodeConvFolderSnapshot(*data);
  if (!snap) {
    inst.LogW(operationId, kFolderModule, "conv folder get decode failed err=%v", snap.error());
    return false;
  }
  if (auto err = replaceConvFolderSnapshot(inst, ctx, *snap)) {
    inst.LogW(operationId, kFolderModule, "conv folder persist failed err=%v", err);
    return false;
  }
  // Background work: the host's event carries no call of its own.
  emitConvFolderListReset(inst, "");
  return true;
}

std::string_view watermarkActionName(WatermarkAction action) {
  switch (action) {
    case WatermarkAction::kSkip: return "skip";
    case WatermarkAction::kFetch: return "fetch";
    case WatermarkAction::kReset: return "reset";
    case WatermarkAction::kDefaults: return "defaults";
  }
  return "skip";
}

WatermarkAction decideConvFolderWatermark(const WatermarkInputs& in) {
  const bool hasLocal = in.prefExists || in.recorded > 0;
  // The stored row and the recorded number are saved in separate steps and can differ, so the
  // higher one counts: row 5 and record 3 give 5.
  const int64_t known = std::max(in.prefVersion, in.recorded);
  const bool local = hasLocal || in.prefVersion > in.recorded;
  WatermarkAction action;
  if (local && in.remote == known) {
    action = WatermarkAction::kSkip;
  } else if (in.remote != 0) {
    // Any nonzero difference is fetched, also a remote number below the local one: with 5 known,
    // both 7 and 3 lead here.
    action = WatermarkAction::kFetch;
  } else if (!local || known == 0) {
    // The remote has no settings and nothing is known locally. Storing an empty snapshot creates
    // the preferences row, so the next watermark of 0 is skipped.
    action = WatermarkAction::kDefaults;
  } else if (known < 0) {
    action = WatermarkAction::kFetch;
  } else {
    // Remote 0 against a positive known version. Record 5 with row version 0 stays a reset; with
    // row version 5 the check below turns it into a skip, since 5 > 0.
    action = WatermarkAction::kReset;
  }
  // Settings stored from a newer notice or write are not wiped by a lagging watermark.
  if ((action == WatermarkAction::kReset || action == WatermarkAction::kDefaults) && in.prefVersion > in.remote)
    action = WatermarkAction::kSkip;
  return action;
}

void syncConvFolderFromWatermark(const core::CoreInstancePtr& inst, int64_t remoteVersion) {
  if (!inst) return;
  const auto ctx = guard::instCtx(inst.get(), kWatermarkOperation);
  const std::string space = inst->currentSpaceId();
  // The space is read once and bound into the context, so the version check, the fetch and the
  // replacement all work on the same space.
  const auto spaceCtx = ccontext::WithBoundSpaceId(ctx, space);
  WatermarkInputs in;
  in.recorded = engine_runtime::loadSpaceConvFolderVer(*inst, space);
  const auto pref = loadConvFolderPrefVersion(*inst, spaceCtx);
  in.prefExists = pref.exists;
  in.prefVersion = pref.version;
  in.remote = remoteVersion;
  const WatermarkAction action = decideConvFolderWatermark(in);
  inst->LogI(kWatermarkOperation, kFolderModule,
             "conv folder watermark accountId=%v localVersion=%v prefVersion=%v remoteVersion=%v hasLocal=%v action=%v",
             inst->loginUserID(), in.recorded, in.prefVersion, in.remote, in.prefExists || in.recorded > 0,
             watermarkActionName(action));
  switch (action) {
    case WatermarkAction::kSkip:
      return;
    case WatermarkAction::kReset:
    case WatermarkAction::kDefaults:
      if (auto err = replaceConvFolderSnapshot(*inst, spaceCtx, convFolderSnapshot{})) {
        inst->LogW(kWatermarkOperation, kFolderModule, "conv folder reset persist failed err=%v", err);
        return;
      }
      // The remote version is 0 on both of these paths, so a recorded 5 has to go back down; this
      // is the one save here that is forced.
      engine_runtime::saveSpaceConvFolderVer(*inst, space, remoteVersion, /*force=*/true);
      emitConvFolderListReset(*inst, "");
      return;
    case WatermarkAction::kFetch:
      // The watermark is recorded only after a successful store. After a failed fetch the numbers
      // still differ, so the next watermark tries again.
      if (fetchAndStoreConvFolder(*inst, spaceCtx, kWatermarkOperation, space))
        engine_runtime::saveSpaceConvFolderVer(*inst, space, remoteVersion, /*force=*/false);
      return;
  }
}

void applyConvFolderNotify(core::CoreInstance& inst, std::string_view spaceId, const nlohmann::json& payload) {
  std::string space = text::Trimmed(spaceId);
  // The space passed with the notice wins; the payload's own spaceId is used only when that one is
  // blank.
  if (space.empty() && payload.is_object()) {
    if (auto it = payload.find("spaceId"); it != payload.end() && it->is_string())
      space = text::Trimmed(it->get<std::string>());
  }
  if (space.empty()) {
    inst.LogW("", kFolderModule, "conv folder notify skipped reason=spaceId");
    return;
  }
  std::string encoded;
  try {
    // The payload goes through text so that the decoder used for platform answers, with its pin
    // mode clean-up, also serves notices. Invalid UTF-8 makes the dump throw, and the notice is
    // dropped.
    encoded = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const std::exception&) {
    return;
  }
  auto snap = decodeConvFolderSnapshot(encoded);
  if (!snap) return;
  // Must come before the context is made, so that the version check and the store use the notice's
  // space, which may not be the one on screen.
  guard::CallSpaceBinding binding(space);
  const auto ctx = guard::instCtx(&inst, kNotifyOperation);
  // An equal version counts as already applied: with 7 stored, 6 and 7 are dropped and 8 is taken.
  // No row reads as 0, so a notice with version 0 is dropped too.
  if (loadConvFolderPrefVersion(inst, ctx).version >= snap->version) return;
  if (auto err = replaceConvFolderSnapshot(inst, ctx, *snap)) {
    inst.LogW(kNotifyOperation, kFolderModule, "conv folder notify persist failed err=%v spaceId=%v", err, space);
    return;
  }
  engine_runtime::saveSpaceConvFolderVer(inst, space, snap->version, /*force=*/false);
  // A notice for another space is stored without an event, because the reset payload names the
  // space the UI shows.
  if (space == inst.uiSpaceId()) emitConvFolderListReset(inst, "");
}

}  // namespace pc::api_impl::conv_custom_folder
