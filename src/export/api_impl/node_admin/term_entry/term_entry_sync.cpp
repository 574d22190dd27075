/*
 * Brings a space's stored term entries in line with the platform, either by replacing them with a
 * pulled snapshot or by clearing them. A notice is reduced to a space and a version and handed to
 * a task of its own, which enters syncTermEntryFromWatermark; that function lets one run per space
 * through at a time, using a process-wide map. A run goes from syncTermEntryOnce to the pull and
 * ends in apply or clear. Those two emit the change event only after their database write
 * succeeded. A failure is logged and ends the run, leaving the next trigger to try again.
 */
#include "export/api_impl/node_admin/term_entry/term_entry_sync.h"

#include <map>
#include <mutex>
#include <utility>

#include "export/api_impl/core/guard/call_space.h"
#include "export/api_impl/core/guard/inst_ctx.h"
#include "export/api_impl/core/instance/account_json.h"
#include "export/api_impl/core/platform_host/instance_host.h"
#include "export/api_impl/core/platform_session/platform_session.h"
#include "export/api_impl/core/runtime/engine_access.h"
#include "export/api_impl/core/runtime/sync_watermark.h"
#include "export/api_impl/node_admin/term_entry/term_entry_snapshot.h"
#include "tools/text/text.h"

namespace pc::api_impl::term_entry {
namespace {

constexpr std::string_view kModule = "term_entry";
constexpr std::string_view kSyncOp = "term_entry_sync";
constexpr std::string_view kSyncPath = "/platform/space/term_entry/sync";
// Arrives either with a trigger or in a pulled answer. It has to be tested before the checks for
// versions of 0 and below, which would otherwise drop it as nothing to do.
constexpr int64_t kNoEntries = -1;

// The syncs running now, per (instance, space), each with the newest version asked meanwhile.
// An entry lives only while its run holds the instance, so an address is never taken for another.
struct RunningSync {
  // Set by a trigger that finds the space busy; `version` means something only while this is true.
  bool more = false;
  int64_t version = 0;
};
std::mutex& runningMu() {
  static auto* mu = new std::mutex();  // reached from sync tasks that may run during process exit
  return *mu;
}
std::map<std::pair<const core::CoreInstance*, std::string>, RunningSync>& running() {
  // Never destroyed, for the same reason as the mutex, and touched only while runningMu() is held.
  static auto* m = new std::map<std::pair<const core::CoreInstance*, std::string>, RunningSync>();
  return *m;
}

}  // namespace

// The first trigger for a space becomes its runner, and later ones leave their version and return
// at once. With a run for 5 under way, triggers for 6 and then 7 both return, 7 overwrites 6, and
// the loop makes a single further run with 7.
void syncTermEntryFromWatermark(const core::CoreInstancePtr& inst, const std::string& spaceId, int64_t version) {
  const std::string space = text::Trimmed(spaceId);
  if (!inst || space.empty()) return;
  const auto key = std::make_pair(static_cast<const core::CoreInstance*>(inst.get()), space);
  {
    std::lock_guard lock(runningMu());
    auto [it, first] = running().try_emplace(key);
    if (!first) {
      it->second.more = true;
      // The latest arrival wins even with a smaller number, because a lower version is a valid
      // target too.
      it->second.version = version;
      return;
    }
  }
  for (;;) {
    // A failed run must not leave the space marked as running: later triggers would wait forever.
    try {
      syncTermEntryOnce(inst, space, version);
    } catch (const std::exception& e) {
      inst->LogW(kSyncOp, kModule, "termEntry sync failed err=%v", e.what());
    }
    // Looking at `more` and erasing the entry happen under one lock. Otherwise a trigger arriving
    // between them would mark an entry about to vanish, and its version would be lost.
    std::lock_guard lock(runningMu());
    auto it = running().find(key);
    if (!it->second.more) {
      running().erase(it);
      return;
    }
    it->second.more = false;
    version = it->second.version;
  }
}

void syncTermEntryOnce(const core::CoreInstancePtr& inst, const std::string& spaceId, int64_t version) {
  if (!inst || text::IsBlank(spaceId) || !engine_runtime::engineDB(*inst)) return;
  if (version == kNoEntries) return clearTermEntryIfPresent(inst, spaceId);
  // A notice without termEntryVer comes in as 0 and stops here.
  if (version <= 0 || version == engine_runtime::loadSpaceTermEntryVer(*inst, spaceId)) return;
  // The asked version is not passed on: the answer brings its own, and that is the one stored.
  pullTermEntrySync(inst, spaceId);
}

void pullTermEntrySync(const core::CoreInstancePtr& inst, const std::string& spaceId) {
  auto host = core_platform_host::hostOf(inst);
  if (platform_session::liveAccessToken(host.get()).empty()) return;
  const auto ctx = guard::instCtx(inst.get(), kSyncOp);
  auto data = platform_session::doPlatformAuthWithRefresh(ctx, host.get(), kSyncOp, "POST", kSyncPath,
                                                          nlohmann::json{{"spaceId", spaceId}});
  if (!data) return inst->LogW(kSyncOp, kModule, "termEntry sync failed err=%v", data.error());
  termEntrySyncBody answer;
  if (!text::IsBlank(*data)) {
    if (auto err = jsonx::Read(*data, answer)) {
      return inst->LogW(kSyncOp, kModule, "termEntry sync unmarshal failed err=%v", err);
    }
  }
  if (answer.termEntryVer == kNoEntries) {
    const std::string got = text::Trimmed(answer.spaceId);
    // Only the answer's id is trimmed, so `spaceId` must come in trimmed, as the queue above
    // passes it. The check keeps an answer about another space from wiping this one.
    if (got != spaceId) {
      return inst->LogW(kSyncOp, kModule, "termEntry denied spaceId mismatch want=%v got=%v", spaceId, got);
    }
    return clearTermEntryIfPresent(inst, spaceId);
  }
  applyTermEntrySnapshot(inst, spaceId, answer);
}

void applyTermEntrySnapshot(const core::CoreInstancePtr& inst, const std::string& askedSpaceId,
                            const termEntrySyncBody& answer) {
  auto db = inst ? engine_runtime::engineDB(*inst) : nullptr;
  if (!db || text::IsBlank(askedSpaceId) || answer.termEntryVer <= 0) return;
  const std::string got = text::Trimmed(answer.spaceId);
  if (got != askedSpaceId) {
    return inst->LogW(kSyncOp, kModule, "termEntry snapshot spaceId mismatch want=%v got=%v", askedSpaceId, got);
  }
  std::vector<model_struct::LocalTermEntry> rows;
  for (const auto& e : answer.entries) {
    // An entry without an id is left out; the others are still stored.
    if (text::IsBlank(e.entryId)) continue;
    rows.push_back({askedSpaceId, e.entryId, e.body, e.sort});
  }
  const auto ctx = guard::instCtx(inst.get(), kSyncOp);
  // Version, roles and rows go down in one call, and an empty entry list still carries the new
  // version.
  if (auto err = db->ReplaceTermEntrySnapshot(ctx.get(), askedSpaceId, answer.termEntryVer, answer.roleIds, rows)) {
    return inst->LogW(kSyncOp, kModule, "termEntry apply snapshot failed err=%v", err);
  }
  emitTermEntryChanged(inst, askedSpaceId);
}

void clearTermEntryIfPresent(const core::CoreInstancePtr& inst, const std::string& spaceId) {
  auto db = inst ? engine_runtime::engineDB(*inst) : nullptr;
  if (!db) return;
  const auto ctx = guard::instCtx(inst.get(), kSyncOp);
  bool present = false;
  auto config = db->GetTermEntryConfig(ctx.get(), spaceId);
  if (!config) {
    inst->LogW(kSyncOp, kModule, "termEntry read config failed spaceId=%v err=%v", spaceId, config.error());
  } else {
    present = config->has_value();
  }
  // Either a stored config or a non-zero version counts as something to clear. With neither,
  // repeated -1 triggers cause no write and no event. If reading the config failed, the version
  // alone decides.
  if (!present && engine_runtime::loadSpaceTermEntryVer(*inst, spaceId) == 0) return;
  if (auto err = db->ClearTermEntryLocal(ctx.get(), spaceId)) {
    return inst->LogW(kSyncOp, kModule, "termEntry clear local failed err=%v", err);
  }
  emitTermEntryChanged(inst, spaceId);
}

// The result tells whether the notice belongs here, not whether a sync took place: a matching
// notice that gets dropped still returns true.
bool tryHandleTermEntryChangedNotify(const core::CoreInstancePtr& inst, std::string_view kind, std::string_view action,
                                     std::string_view spaceId, std::string_view /*groupId*/,
                                     std::string_view /*operatorAccountId*/, const nlohmann::json& payload) {
  if (kind != "account" || action != "term_entry_changed") return false;
  if (!inst) return true;
  const std::string space = text::Trimmed(spaceId);
  if (space.empty()) {
    inst->LogW("", kModule, "termEntry changed push without spaceId dropped");
    return true;
  }
  int64_t version = 0;
  if (payload.is_object()) {
    if (auto it = payload.find("termEntryVer"); it != payload.end()) version = core::parseInt64Any(*it);
  }
  // The task gets copies, since the views and the payload belong to the caller, and its own hold
  // on the instance.
  guard::goWithBoundSpace([inst, space, version] { syncTermEntryFromWatermark(inst, space, version); });
  return true;
}

}  // namespace pc::api_impl::term_entry
