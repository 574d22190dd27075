/*
 * Brings the stored joined-space list into step with the space list of a watermark frame.
 * syncJoinedSpacesFromWatermark takes the frame under joinedSpaceSyncMu and lets one task per
 * instance run applyJoinedSpaceWatermark; other callers only leave their list in the pending slot.
 * An apply compares the frame's versions with the stored ones, drops vanished spaces, pulls
 * changed ones and tells the host. Versions are saved only after a pulled answer was checked and
 * merged, so after a failed pull the changed spaces still differ at the next frame.
 */
#include "export/api_impl/conv/watermark/joined_space_watermark.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "export/api_impl/conv/watermark/watermark_seams.h"
#include "export/api_impl/core/platform_host/instance_host.h"
#include "export/api_impl/core/runtime/listener_bridge.h"
#include "export/api_impl/space/joined/joined_list.h"
#include "export/api_impl/space/joined/space_edits.h"
#include "export/api_impl/space/joined/snapshot.h"
#include "export/api_impl/listener/host/slot_of_instance.h"
#include "export/api_impl/core/platform_session/base/access_token.h"
#include "export/api_impl/conv/unread_reports/folder_unread.h"
#include "export/api_impl/conv/unread_reports/space_unread_report.h"
#include "tools/text/text.h"
#include "tools/jsonx/tree_parse.h"

namespace pc::api_impl::conv_watermark {
namespace {

// The pulled records, refused unless the answer is an object whose list (when given) is a list:
// merging a misread answer would drop the asked spaces from the cache and record them as applied.
errs::Error checkJoinedByIdsAnswer(std::string_view data) {
  const auto parsed = jsonx::ParseTree<nlohmann::json>(data);
  if (!parsed.is_object()) return errs::New("joined space answer is not an object");
  // A missing or null list passes and counts as no records; another type, such as a string or an
  // object, is refused.
  if (auto it = parsed.find("list"); it != parsed.end() && !it->is_null() && !it->is_array())
    return errs::New("joined space answer list is not a list");
  return nullptr;
}

}  // namespace

SpaceVersions selfSpaceVerMap(const std::vector<model_struct::SpaceSync>& spaces) {
  SpaceVersions out;
  for (const auto& s : spaces) {
    std::string id = text::Trimmed(s.SpaceId);
    if (!id.empty()) out[std::move(id)] = s.SelfSpaceVer;
  }
  return out;
}

// Example: remote {a:2, b:1, d:1} against applied {a:1, b:1, c:4} gives changed [a, d] and removed
// [c]; b is equal and appears in neither.
JoinedSpaceDiff joinedSpaceDiff(const SpaceVersions& remote, const engine_runtime::SpaceVersionMap& applied) {
  JoinedSpaceDiff diff;
  for (const auto& [id, version] : remote) {
    if (!applied.found) {
      diff.changed.push_back(id);
      continue;
    }
    auto it = applied.versions.find(id);
    // Versions are compared for inequality, not order, so a remote version lower than the applied
    // one also leads to a pull.
    if (it == applied.versions.end() || it->second != version) diff.changed.push_back(id);
  }
  if (applied.found) {
    for (const auto& [id, version] : applied.versions) {
      const std::string trimmed = text::Trimmed(id);
      if (!trimmed.empty() && !remote.contains(trimmed)) diff.removed.push_back(trimmed);
    }
  }
  // Map order is byte order already; the removed ids were trimmed, so sort both to be sure.
  std::sort(diff.changed.begin(), diff.changed.end());
  std::sort(diff.removed.begin(), diff.removed.end());
  // Two stored keys that differ only in surrounding blanks trim to the same id; unique drops only
  // adjacent repeats, so it needs the sort before it.
  diff.removed.erase(std::unique(diff.removed.begin(), diff.removed.end()), diff.removed.end());
  return diff;
}

bool currentSelfSpaceVerChanged(std::string_view uiSpaceId, const SpaceVersions& remote,
                                const engine_runtime::SpaceVersionMap& applied) {
  auto it = remote.find(text::Trimmed(uiSpaceId));
  // A UI space missing from the frame is not a changed one; its removal is covered by
  // joinedSpaceDiff.
  if (it == remote.end()) return false;
  if (!applied.found) return true;
  auto own = applied.versions.find(it->first);
  return own == applied.versions.end() || own->second != it->second;
}

// Example: while one task applies arrival 5, arrivals 6 and 7 come in. Each overwrites the pending
// slot and its caller returns, so the running loop next applies 7 and never 6.
void syncJoinedSpacesFromWatermark(const core::CoreInstancePtr& inst, std::vector<model_struct::SpaceSync> spaces,
                                   uint64_t arrival) {
  if (!inst) return;
  uint64_t newer = 0;
  bool runLoop = false;
  {
    std::lock_guard lock(inst->joinedSpaceSyncMu);
    if (arrival <= inst->joinedSpaceSyncArrival) {
      // Applying it now would undo the later list: a space joined since would be dropped again.
      newer = inst->joinedSpaceSyncArrival;
    } else {
      inst->joinedSpaceSyncArrival = arrival;
      inst->joinedSpaceSyncPending = std::move(spaces);
      inst->joinedSpaceSyncHasPend = true;
      // Read before the flag is set on the next line: only the caller that finds it false becomes
      // the loop's runner.
      runLoop = !inst->joinedSpaceSyncing;
      inst->joinedSpaceSyncing = true;
    }
  }
  if (newer != 0) {
    inst->LogI("", kWatermarkModule, "joined space watermark superseded arrival=%v newer=%v", arrival, newer);
    return;
  }
  if (!runLoop) return;
  for (;;) {
    std::vector<model_struct::SpaceSync> next;
    {
      std::lock_guard lock(inst->joinedSpaceSyncMu);
      // The look for a pending list and the clearing of the flag share one hold of the lock. Were
      // they split, a list stored in between would find the flag still set, its caller would
      // leave, and nobody would apply it.
      if (!inst->joinedSpaceSyncHasPend) {
        inst->joinedSpaceSyncing = false;
        return;
      }
      next = std::move(inst->joinedSpaceSyncPending);
      // A moved-from vector has unspecified contents, so it is emptied explicitly.
      inst->joinedSpaceSyncPending.clear();
      inst->joinedSpaceSyncHasPend = false;
    }
    try {
      // Runs without joinedSpaceSyncMu, so that newer frames can leave their list during the pull.
      applyJoinedSpaceWatermark(inst, next);
    } catch (const std::exception& e) {
      // The loop must end with its flag cleared, or no later frame would ever be applied.
      inst->LogW("", kWatermarkModule, "joined space watermark apply failed err=%v", e.what());
    }
  }
}

void applyJoinedSpaceWatermark(const core::CoreInstancePtr& inst, const std::vector<model_struct::SpaceSync>& spaces) {
  if (!inst) return;
  const std::string nodeId = inst->selectNodeId();
  const std::string accountId = text::Trimmed(listener::accountIDForRouting(inst.get()));
  // Node and account together name the stored list; without both nothing is applied or recorded,
  // and the versions still differ for a later frame.
  if (nodeId.empty() || accountId.empty()) return;

  const SpaceVersions remote = selfSpaceVerMap(spaces);
  const auto applied = engine_runtime::loadSelfSpaceVerMap(*inst);
  const JoinedSpaceDiff diff = joinedSpaceDiff(remote, applied);
  const std::string uiSpace = inst->uiSpaceId();
  // Must be computed from the versions loaded before the pull: a successful pull stores the remote
  // ones, after which the UI space would look unchanged.
  const bool uiChanged = currentSelfSpaceVerChanged(uiSpace, remote, applied);

  if (!diff.removed.empty()) {
    // The drop does not depend on the pull: vanished spaces stay dropped even when the request
    // below fails.
    joined_space::dropJoinedSpaceIds(nodeId, accountId, diff.removed);
    engine_runtime::dropWatermarkSpaces(*inst, diff.removed);
  }
  bool pulled = false;
  if (!diff.changed.empty()) {
    if (auto err = pullJoinedSpaceByIds(inst, nodeId, accountId, diff.changed, remote)) {
      inst->LogW(kJoinedSpaceWatermarkOp, kWatermarkModule, "joined space watermark pull failed err=%v", err);
    } else {
      pulled = true;
    }
  }
  // A failed pull with nothing removed left the list as it was, so the host is not told.
  if (!diff.removed.empty() || pulled) finishJoinedSpaceWatermark(inst);

  bool uiFaceApplied = false;
  if (pulled) {
    const bool mainApplied = applyPulledJoinedMemberFace(*inst, std::string(joined_space::kMainSpaceId));
    // When the UI space is the main one, the result above is reused instead of applying the same
    // face twice.
    uiFaceApplied = uiSpace == joined_space::kMainSpaceId ? mainApplied : applyPulledJoinedMemberFace(*inst, uiSpace);
  }
  // Reached also after a failed pull. The main space as UI space is left out, whatever became of
  // its face.
  if (uiChanged && !uiFaceApplied && uiSpace != joined_space::kMainSpaceId) {
    const auto host = core_platform_host::hostOf(inst);
    ensureMainMemberSlot(*inst, platform_session::currentAccessToken(host.get()));
  }
}

errs::Error pullJoinedSpaceByIds(const core::CoreInstancePtr& inst, std::string_view nodeId,
                                 std::string_view accountId, const std::vector<std::string>& ids,
                                 const SpaceVersions& remote) {
  auto data = fetchJoinedSpaceByIds(inst, ids);
  if (!data) return data.error();
  if (auto err = checkJoinedByIdsAnswer(*data)) return err;
  const auto got = joined_space::decodeJoinedSpaceByIdsJSON(*data);
  joined_space::mergeJoinedSpaceByIds(nodeId, accountId, ids, got.hasMain, got.main, got.list, remote);
  // The whole remote map is saved although only the changed ids were pulled: the other versions
  // were equal already. It comes after the merge, since a version recorded first would hide a
  // merge that threw.
  engine_runtime::saveSelfSpaceVerMap(*inst, remote);
  hydrateSpaceTranslateLangsFromJoinedList(*inst, got.list);
  if (got.hasMain) hydrateSpaceTranslateLangsFromJoinedMain(*inst, got.main);
  return nullptr;
}

void finishJoinedSpaceWatermark(const core::CoreInstancePtr& inst) {
  if (!inst) return;
  std::shared_ptr<core::listenerBridge> bridge;
  {
    // The lock covers only the copy of the pointer; the event is emitted outside inst->mu, and the
    // copy keeps the bridge alive meanwhile.
    std::shared_lock lock(inst->mu);
    bridge = inst->bridge;
  }
  if (bridge) bridge->emit("OnJoinedSpaceChanged", "{}");
  unread_reports::scheduleJoinedSpaceBackfill(*inst);
  unread_reports::dispatchForcedSpaceUnreadReport(*inst, std::string(kJoinedSpaceWatermarkOp));
}

}  // namespace pc::api_impl::conv_watermark
