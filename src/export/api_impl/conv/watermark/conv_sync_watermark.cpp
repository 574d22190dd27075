/*
 * Turns a watermark frame into the refreshes it calls for. handleSyncWatermark decodes the frame,
 * stores its space entries and starts the account-wide refreshes; applyCachedSpaceWatermark then
 * does the work of the UI space. That second step reads the cache rather than the frame, so it can
 * also run without a new frame, and the store has to come first. Version checks for several
 * refreshes are left to the functions that are started.
 */
#include "export/api_impl/conv/watermark/conv_sync_watermark.h"

#include "export/api_impl/conv/folder/folder_items.h"
#include "export/api_impl/conv/unread_reports/folder_unread.h"
#include "export/api_impl/conv/unread_reports/space_unread_report.h"
#include "export/api_impl/conv/watermark/folder_watermark_sync.h"
#include "export/api_impl/conv/watermark/joined_space_watermark.h"
#include "export/api_impl/conv/watermark/role_mark_watermark.h"
#include "export/api_impl/conv/watermark/space_watermark_cache.h"
#include "export/api_impl/conv/watermark/watermark_seams.h"
#include "export/api_impl/core/guard/call_space.h"
#include "export/api_impl/core/instance/account/account_fetch.h"
#include "export/api_impl/core/runtime/sync_watermark.h"
#include "export/api_impl/core/runtime/term_entry_seam.h"
#include "pkg/db/model_struct/sync_watermark.h"
#include "tools/text/text.h"

namespace pc::api_impl::conv_watermark {
namespace {

// The server always sends an object; a bare null would read as "no spaces" and drop them all.
errs::Error decodeSyncWatermark(const std::string& payload, model_struct::SyncWatermark& out) {
  if (text::TrimSpace(payload) == "null") return errs::New("sync watermark is null");
  return model_struct::ParseSyncWatermark(payload, out);
}

}  // namespace

void handleSyncWatermark(const core::CoreInstancePtr& inst, const std::string& payload, uint64_t arrival) {
  if (!inst || payload.empty()) return;
  // The status is asked only when a userCtx exists; an instance without one passes this check.
  if (inst->userCtx && inst->getOmbrixLoginStatus("") != engine::LoginStatus::Logged) return;
  model_struct::SyncWatermark wm;
  if (auto err = decodeSyncWatermark(payload, wm)) {
    inst->LogW("", kWatermarkModule, "SyncWatermark unmarshal failed err=%v", err);
    return;
  }
  inst->LogI("", kWatermarkModule, "SyncWatermark received pvdCfgVer=%v selfAccountVer=%v spaces=%v accountId=%v",
             wm.PvdCfgVer, wm.SelfAccountVer, wm.Spaces.size(), inst->loginUserID());
  // The store doubles as the gate for ordering: when it refuses the arrival number, none of the
  // refreshes below start, so an overtaken frame cannot bring older versions back.
  if (!storeSpaceWatermarks(*inst, wm.Spaces, arrival)) {
    inst->LogI("", kWatermarkModule, "SyncWatermark superseded by a later frame arrival=%v", arrival);
    return;
  }
  // The test is for any difference, not for a higher number: with 7 applied, both 8 and 6 start a
  // refresh.
  if (wm.PvdCfgVer != engine_runtime::loadPvdCfgVer(*inst)) {
    guard::goWithBoundSpace([inst, v = wm.PvdCfgVer] { syncProvidersFromWatermark(inst, v); });
  }
  // The account fetch compares with its applied version itself, and queues behind a running one.
  if (wm.SelfAccountVer != 0) {
    // Zero counts as no account version in the frame, and no fetch is started for it.
    guard::goWithBoundSpace([inst, v = wm.SelfAccountVer] { core::syncAccountFromWatermark(inst, v); });
  }
  syncJoinedSpacesFromWatermark(inst, wm.Spaces, arrival);
  applyCachedSpaceWatermark(inst);
}

void applyCachedSpaceWatermark(const core::CoreInstancePtr& inst) {
  if (!inst) return;
  // The space is read once, so the lookup, the binding and the tasks below agree on it even if the
  // UI space changes meanwhile.
  const std::string uiSpace = inst->uiSpaceId();
  const auto cached = spaceWatermark(*inst, uiSpace);
  if (!cached.found) return;
  const model_struct::SpaceSync& s = cached.entry;
  // The entry is the UI space's: its work runs there, whatever the calling task is bound to.
  guard::CallSpaceBinding space(uiSpace);
  setFolderWatermarks(*inst, s.ConvBaseline);
  // Each task captures its version by value, because s refers into the local cached result, which
  // ends with this function.
  guard::goWithBoundSpace([inst, v = s.ConvFolderVer] { syncConvFolderFromWatermark(inst, v); });
  guard::goWithBoundSpace([inst, uiSpace, v = s.RoleMarkedVer] { syncRoleMarkFromWatermark(inst, uiSpace, v); });
  guard::goWithBoundSpace(
      [inst, uiSpace, v = s.TermEntryVer] { engine_runtime::syncTermEntryFromWatermark(inst, uiSpace, v); });
  // The folder baselines were set above, so they are already known when this pull starts.
  syncFolderFromWatermark(*inst, conv_folder::kFolderAll, s.ConvBaseline);
  // The backfill goes on in the background and queues its own unforced reports, so the forced
  // report below need not wait for the pulled rows.
  unread_reports::scheduleJoinedSpaceBackfill(*inst);
  unread_reports::dispatchForcedSpaceUnreadReport(*inst, "");
}

}  // namespace pc::api_impl::conv_watermark
