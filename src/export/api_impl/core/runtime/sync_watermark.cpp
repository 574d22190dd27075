/*
 * Stores the versions up to which an instance has synced, in one watermark record of the engine's
 * database: some for the whole record, others per space. Loads go through read, which turns a
 * missing database, a failed read and an absent record into the same empty result. Saves go
 * through update with a callback that compares against the record it is handed, not against an
 * earlier load, and returns whether it altered it. The savers differ in when they accept a lower
 * version, so choose by that rule. The two role-marked savers return their error, while the others
 * log it.
 */
#include "export/api_impl/core/runtime/sync_watermark.h"

#include <algorithm>
#include <optional>

#include "export/api_impl/core/guard/inst_ctx.h"
#include "export/api_impl/core/runtime/engine_access.h"
#include "pkg/ccontext/trim.h"

namespace pc::api_impl::engine_runtime {
namespace {

using ccontext::TrimSpace;
using model_struct::SpaceSync;
using model_struct::SyncWatermark;

constexpr std::string_view kWatermarkOp = "sync_watermark_store";

// ctx is set only together with db, so test the store before using either.
struct Store {
  std::shared_ptr<db_interface::DataBase> db;
  ccontext::ContextPtr ctx;
  explicit operator bool() const { return db != nullptr; }
};

Store storeOf(const CoreInstance& inst) {
  Store s;
  s.db = engineDB(inst);
  if (s.db) s.ctx = guard::instCtx(&inst, kWatermarkOp);
  return s;
}

// The database serves an account only when it is signed in for that account (or for nobody yet).
Store storeOfAccount(const CoreInstance& inst, std::string_view accountId) {
  const std::string account = TrimSpace(accountId);
  if (account.empty()) return {};
  const std::string owner = inst.userCtx ? TrimSpace(inst.userCtx->LoginUserID()) : std::string();
  // An empty store makes loads find nothing and saves do nothing: with "u1" signed in, a call for
  // "u2" neither reads nor changes u1's record.
  if (!owner.empty() && owner != account) return {};
  return storeOf(inst);
}

std::optional<SyncWatermark> read(const Store& s) {
  if (!s) return std::nullopt;
  auto w = s.db->GetSyncWatermark(s.ctx.get());
  if (!w || !*w) return std::nullopt;
  return std::move(**w);
}

errs::Error update(const Store& s, const std::function<bool(SyncWatermark&)>& change) {
  // A missing database counts as success, so a null error does not prove that anything was stored.
  if (!s) return nullptr;
  return s.db->UpdateSyncWatermark(s.ctx.get(), change);
}

// One lookup for all per-space versions, with the field chosen by member pointer. 0 stands for a
// blank id, no record, an unknown space or a version not yet set.
int64_t spaceField(const CoreInstance& inst, std::string_view spaceId, int64_t SpaceSync::* field) {
  if (TrimSpace(spaceId).empty()) return 0;
  auto w = read(storeOf(inst));
  if (!w) return 0;
  const SpaceSync* entry = w->FindSpace(spaceId);
  return entry ? entry->*field : 0;
}

}  // namespace

int64_t loadPvdCfgVer(const CoreInstance& inst) {
  auto w = read(storeOf(inst));
  return w ? w->PvdCfgVer : 0;
}

void savePvdCfgVer(const CoreInstance& inst, int64_t ver) {
  auto err = update(storeOf(inst), [ver](SyncWatermark& w) {
    // Any different version is taken, lower ones too: 4 replaces a stored 9.
    if (w.PvdCfgVer == ver) return false;
    w.PvdCfgVer = ver;
    return true;
  });
  if (err) inst.LogW(kWatermarkOp, "", "save pvdCfgVer failed ver=%v err=%v", ver, err);
}

FoundVersion loadSelfAccountVer(const CoreInstance& inst, std::string_view accountId) {
  auto w = read(storeOfAccount(inst, accountId));
  // A stored 0 means no version was saved yet and is reported as not found.
  if (!w || w->SelfAccountVer == 0) return {};
  return {true, w->SelfAccountVer};
}

void saveSelfAccountVer(const CoreInstance& inst, std::string_view accountId, int64_t ver) {
  if (ver <= 0) return;
  auto err = update(storeOfAccount(inst, accountId), [ver](SyncWatermark& w) {
    // This version only rises: with 7 stored, 5 and 7 are ignored and 8 is written.
    if (ver <= w.SelfAccountVer) return false;
    w.SelfAccountVer = ver;
    return true;
  });
  if (err) inst.LogW(kWatermarkOp, "", "save selfAccountVer failed accountId=%v ver=%v err=%v", accountId, ver, err);
}

SpaceVersionMap loadSelfSpaceVerMap(const CoreInstance& inst) {
  SpaceVersionMap out;
  auto w = read(storeOf(inst));
  if (!w) return out;
  for (const SpaceSync& s : w->Spaces) {
    const std::string id = TrimSpace(s.SpaceId);
    if (id.empty() || s.SelfSpaceVer <= 0) continue;
    out.versions[id] = s.SelfSpaceVer;
  }
  // Spaces without a positive version are left out, so found can be false although the record
  // holds spaces.
  out.found = !out.versions.empty();
  return out;
}

// Makes the stored spaces match the given map. With A at 3 and B at 5 stored, a map of B 6 and C 1
// removes A, raises B and adds C; an empty map removes every space with a non-blank id.
void saveSelfSpaceVerMap(const CoreInstance& inst, const std::map<std::string, int64_t>& versions) {
  std::map<std::string, int64_t> wanted;  // trimmed keys, ascending
  for (const auto& [id, ver] : versions) {
    std::string key = TrimSpace(id);
    // When two keys trim to the same id the later one in map order wins, so "s1" overrides " s1".
    if (!key.empty()) wanted[key] = ver;
  }
  auto err = update(storeOf(inst), [&wanted](SyncWatermark& w) {
    // Ids are collected first because removing entries inside the loop would disturb the list it
    // walks.
    std::vector<std::string> gone;
    for (const SpaceSync& s : w.Spaces) {
      const std::string id = TrimSpace(s.SpaceId);
      if (!id.empty() && !wanted.contains(id)) gone.push_back(id);
    }
    bool changed = w.RemoveSpaces(gone);
    for (const auto& [id, ver] : wanted) {
      // Must be asked before EnsureSpace adds the entry; otherwise a new space wanted at version 0
      // would look unchanged and not be reported.
      const bool existed = w.FindSpace(id) != nullptr;
      SpaceSync* entry = w.EnsureSpace(id);
      if (!entry) continue;
      if (!existed) changed = true;
      if (entry->SelfSpaceVer != ver) {
        entry->SelfSpaceVer = ver;
        changed = true;
      }
    }
    return changed;
  });
  if (err) inst.LogW(kWatermarkOp, "", "save selfSpaceVer map failed err=%v", err);
}

void dropWatermarkSpaces(const CoreInstance& inst, const std::vector<std::string>& spaceIds) {
  if (spaceIds.empty()) return;
  auto err = update(storeOf(inst), [&spaceIds](SyncWatermark& w) { return w.RemoveSpaces(spaceIds); });
  if (err) inst.LogW(kWatermarkOp, "", "drop watermark spaces failed err=%v", err);
}

int64_t loadSpaceRoleMarkedVer(const CoreInstance& inst, std::string_view spaceId) {
  return spaceField(inst, spaceId, &SpaceSync::RoleMarkedVer);
}

int64_t loadSpaceConvFolderVer(const CoreInstance& inst, std::string_view spaceId) {
  return spaceField(inst, spaceId, &SpaceSync::ConvFolderVer);
}

int64_t loadSpaceTermEntryVer(const CoreInstance& inst, std::string_view spaceId) {
  return spaceField(inst, spaceId, &SpaceSync::TermEntryVer);
}

// expectedPrevious is the version the caller saw before asking the server. With 10 expected and 8
// reported, a stored 10 goes down to 8, but a stored 12 stays. A higher version is stored whatever
// was expected.
errs::Error saveSpaceRoleMarkedVer(const CoreInstance& inst, std::string_view spaceId, int64_t expectedPrevious,
                                   int64_t ver) {
  const std::string id = TrimSpace(spaceId);
  if (id.empty() || ver <= 0) return nullptr;
  return update(storeOf(inst), [&](SyncWatermark& w) {
    SpaceSync* entry = w.EnsureSpace(id);
    const int64_t current = entry->RoleMarkedVer;
    if (ver == current) return false;
    // A lower version is what the server reports now, unless a newer push was stored meanwhile.
    if (ver < current && current != expectedPrevious) return false;
    entry->RoleMarkedVer = ver;
    return true;
  });
}

errs::Error saveSpaceRoleMarkedVerFromPush(const CoreInstance& inst, std::string_view spaceId, int64_t ver) {
  const std::string id = TrimSpace(spaceId);
  if (id.empty() || ver <= 0) return nullptr;
  return update(storeOf(inst), [&](SyncWatermark& w) {
    SpaceSync* entry = w.EnsureSpace(id);
    // A push can only raise the version, so a late or repeated one cannot undo a newer value.
    if (ver <= entry->RoleMarkedVer) return false;
    entry->RoleMarkedVer = ver;
    return true;
  });
}

// Without force the version must be positive and higher than the stored one; with force any
// different value is written, so 0 can reset it. With 5 stored, 3 is ignored unless forced.
void saveSpaceConvFolderVer(const CoreInstance& inst, std::string_view spaceId, int64_t ver, bool force) {
  const std::string id = TrimSpace(spaceId);
  if (id.empty() || (ver <= 0 && !force)) return;
  auto err = update(storeOf(inst), [&](SyncWatermark& w) {
    SpaceSync* entry = w.EnsureSpace(id);
    if (ver == entry->ConvFolderVer) return false;
    if (!force && ver < entry->ConvFolderVer) return false;
    entry->ConvFolderVer = ver;
    return true;
  });
  if (err) inst.LogW(kWatermarkOp, "", "save convFolderVer failed spaceId=%v ver=%v err=%v", id, ver, err);
}

}  // namespace pc::api_impl::engine_runtime
