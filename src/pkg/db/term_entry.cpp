// Term entries of a space: the snapshot the server last delivered and the space's settings, with
// the snapshot's version kept in the sync watermark by the same transaction.
#include "pkg/db/database.h"
#include "pkg/db/sqlite/model.h"
#include "vylog/vylog.h"

namespace pc::db {
namespace {

using TermRow = LocalTermEntry;
using Config = LocalTermEntryConfig;
using sqlite::Where;

Where InSpace(const std::string& space) { return Where().And("space_id = ?", {space}); }

}  // namespace

// All or nothing: entries, settings and the recorded version change together or not at all.
Error DataBase::ReplaceTermEntrySnapshot(Ctx ctx, const std::string& spaceId, int64_t version,
                                         const std::vector<std::string>& roleIds,
                                         const std::vector<LocalTermEntry>& entries) {
  auto w = writing(ctx);
  if (!w) {
    // Callers treat the snapshot as applied; the loss is only visible here.
    vylog::Error(ctx, "ReplaceTermEntrySnapshot skipped: store not open", NotOpen(), {"spaceId", spaceId});
    return nullptr;
  }
  const std::string space = TrimSpace(spaceId);
  if (space.empty()) return errs::ErrArgs()->WrapMsg("ReplaceTermEntrySnapshot: space missing");

  std::vector<TermRow> kept;
  kept.reserve(entries.size());
  for (const auto& e : entries) {
    if (TrimSpace(e.EntryId).empty()) continue;
    kept.push_back(e);
    kept.back().SpaceId = space;
  }
  std::vector<std::string> roles;
  for (const auto& id : roleIds)
    if (std::string t = TrimSpace(id); !t.empty()) roles.push_back(std::move(t));
  Config config;
  config.SpaceId = space;
  config.RoleIds = std::move(roles);

  auto err = sqlite::InTransaction(*w, [&](sqlite::Conn& c) -> Error {
    if (auto n = sqlite::Delete(c, TermRow::TableName(), InSpace(space)); !n) return errs::Wrap(n.error());
    if (auto e = sqlite::InsertRows(c, TermRow::Meta(), TermRow::TableName(), std::span<const TermRow>(kept)))
      return errs::Wrap(e);
    if (auto e = sqlite::Save(c, Config::Meta(), Config::TableName(), config)) return errs::Wrap(e);
    return updateSyncWatermarkTx(ctx, c, [&](SyncWatermark& wm) {
      auto* s = wm.EnsureSpace(space);
      if (!s || s->TermEntryVer == version) return false;
      s->TermEntryVer = version;  // a lower version is recorded too: the server's snapshot wins
      return true;
    });
  });
  return err;
}

Error DataBase::ClearTermEntryLocal(Ctx ctx, const std::string& spaceId) {
  auto w = writing(ctx);
  if (!w) {
    vylog::Error(ctx, "ClearTermEntryLocal skipped: store not open", NotOpen(), {"spaceId", spaceId});
    return nullptr;
  }
  const std::string space = TrimSpace(spaceId);
  if (space.empty()) return errs::ErrArgs()->WrapMsg("ClearTermEntryLocal: space missing");

  return sqlite::InTransaction(*w, [&](sqlite::Conn& c) -> Error {
    if (auto n = sqlite::Delete(c, TermRow::TableName(), InSpace(space)); !n) return errs::Wrap(n.error());
    if (auto n = sqlite::Delete(c, Config::TableName(), InSpace(space)); !n) return errs::Wrap(n.error());
    // A space the watermark does not list stays unlisted.
    return updateSyncWatermarkTx(ctx, c, [&](SyncWatermark& wm) {
      auto* s = wm.FindSpace(space);
      if (!s || s->TermEntryVer == 0) return false;
      s->TermEntryVer = 0;
      return true;
    });
  });
}

// Equal sort positions list by entry id, so the order is the same on every read.
Result<std::vector<LocalTermEntry>> DataBase::ListTermEntries(Ctx ctx, const std::string& spaceId) {
  const std::string space = TrimSpace(spaceId);
  if (space.empty()) return std::vector<TermRow>{};
  auto r = reading(ctx);
  if (!r) return std::vector<TermRow>{};
  auto rows =
      sqlite::Find(*r, TermRow::Meta(), TermRow::TableName(), InSpace(space), sqlite::Page{"sort DESC, entry_id ASC"});
  if (!rows) return std::unexpected(errs::Wrap(rows.error()));
  return rows;
}

Result<std::optional<LocalTermEntryConfig>> DataBase::GetTermEntryConfig(Ctx ctx, const std::string& spaceId) {
  const std::string space = TrimSpace(spaceId);
  if (space.empty()) return std::optional<Config>();
  auto r = reading(ctx);
  if (!r) return std::optional<Config>();
  auto row = sqlite::First(*r, Config::Meta(), Config::TableName(), InSpace(space));
  if (!row) {
    if (sqlite::IsNotFound(row.error())) return std::optional<Config>();
    return std::unexpected(errs::Wrap(row.error()));
  }
  return std::optional<Config>(std::move(*row));
}

}  // namespace pc::db
