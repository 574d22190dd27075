// Per-entity version watermarks (table name, entity) → version.
#include "pkg/db/database.h"
#include "pkg/db/sqlite/model.h"

namespace pc::db {
namespace {

using VersionSyncRow = LocalVersionSync;
using sqlite::Where;

const sqlite::Model<VersionSyncRow>& VersionSyncModel() { return VersionSyncRow::Meta(); }

// Both values are bound to the placeholders rather than written into the SQL text, so quotes in an
// entity id cannot change the condition.
Where KeyWhere(const std::string& table, const std::string& entity) {
  return Where().And("`table_name` = ? AND `entity_id` = ?", {table, entity});
}

}  // namespace

Result<LocalVersionSync> DataBase::GetVersionSync(Ctx ctx, const std::string& tableName, const std::string& entityId) {
  auto r = reading(ctx);
  // A closed store is an error here, not an empty result, so a caller can tell it from a key that
  // has no row.
  if (!r) return std::unexpected(errs::Wrap(NotOpen()));
  auto row = sqlite::First(*r, VersionSyncModel(), VersionSyncRow::TableName(), KeyWhere(tableName, entityId));
  if (!row) {
    if (sqlite::IsNotFound(row.error())) return std::unexpected(errs::ErrRecordNotFound()->Wrap());
    return std::unexpected(errs::Wrap(row.error()));
  }
  return row;
}

// Fields left zero, empty or absent keep their stored values.
Error DataBase::SetVersionSync(Ctx ctx, const LocalVersionSync& row) {
  // The exclusive hold is taken before the lookup and kept until return. Without it another writer
  // could insert the same key between the lookup and the insert below.
  auto w = writing(ctx);
  if (!w) return errs::Wrap(NotOpen());
  const auto key = KeyWhere(row.Table, row.EntityID);
  auto stored = sqlite::First(*w, VersionSyncModel(), VersionSyncRow::TableName(), key, "`table_name`, `entity_id`");
  if (!stored) {
    // Only a missing row leads to the insert; any other lookup failure is returned, so a failed
    // read is not taken for a new key.
    if (sqlite::IsNotFound(stored.error()))
      return errs::Wrap(sqlite::Insert(*w, VersionSyncModel(), VersionSyncRow::TableName(), row));
    return errs::Wrap(stored.error());
  }
  // A zero cannot reset a stored number: with 7 stored, a row carrying 0 leaves 7.
  auto n =
      sqlite::UpdateNonZero(*w, VersionSyncModel(), VersionSyncRow::TableName(), row, key, {"table_name", "entity_id"});
  return n ? nullptr : errs::Wrap(n.error());
}

// Both key values are required: an empty one would address rows it was never meant to.
Error DataBase::DeleteVersionSync(Ctx ctx, const std::string& tableName, const std::string& entityId) {
  // Checked before the lock, so bad arguments are refused even while the store is closed. The
  // values are not trimmed: a single space passes.
  if (tableName.empty() || entityId.empty())
    return errs::WrapMsg(errs::ErrArgs()->WithDetail("table name and entity id required"), "DeleteVersionSync failed");
  auto w = writing(ctx);
  if (!w) return errs::WrapMsg(NotOpen(), "DeleteVersionSync failed");
  auto n = sqlite::Delete(*w, VersionSyncRow::TableName(), KeyWhere(tableName, entityId));
  return n ? nullptr : errs::WrapMsg(n.error(), "DeleteVersionSync failed");
}

}  // namespace pc::db
