// Per-entity version watermarks (table name, entity) → version.
#include "pkg/db/database.h"
#include "pkg/db/sqlite/model.h"

namespace pc::db {
namespace {

using VersionSyncRow = LocalVersionSync;
using sqlite::Where;

// The table's model, except that a NULL id_list reads as no list: rows written by other versions
// may leave the column NULL, and such a row must still be readable.
const sqlite::Model<VersionSyncRow>& VersionSyncModel() {
  static const sqlite::Model<VersionSyncRow> m = [] {
    sqlite::Model<VersionSyncRow> copy = VersionSyncRow::Meta();
    for (auto& f : copy.fields) {
      if (f.col.name != "id_list") continue;
      auto& custom = std::get<sqlite::CustomField<VersionSyncRow>>(f.ref);
      custom.set = [](VersionSyncRow& row, const sqlite::Row& r, int i) -> errs::Error {
        if (r.IsNull(i)) {
          row.UIDList.list.reset();
          return nullptr;
        }
        return row.UIDList.FromColumn(r, i);
      };
    }
    return copy;
  }();
  return m;
}

Where KeyWhere(const std::string& table, const std::string& entity) {
  return Where().And("`table_name` = ? AND `entity_id` = ?", {table, entity});
}

}  // namespace

Result<LocalVersionSync> DataBase::GetVersionSync(Ctx, const std::string& tableName, const std::string& entityId) {
  if (!conn_) return std::unexpected(errs::Wrap(NotOpen()));
  std::shared_lock lock(mRWMutex_);
  auto r = conn_->Reader();
  auto row = sqlite::First(*r, VersionSyncModel(), VersionSyncRow::TableName(), KeyWhere(tableName, entityId));
  if (!row) {
    if (sqlite::IsNotFound(row.error())) return std::unexpected(errs::ErrRecordNotFound()->Wrap());
    return std::unexpected(errs::Wrap(row.error()));
  }
  return row;
}

// Fields left zero, empty or absent keep their stored values.
Error DataBase::SetVersionSync(Ctx, const LocalVersionSync& row) {
  if (!conn_) return errs::Wrap(NotOpen());
  std::unique_lock lock(mRWMutex_);
  auto w = conn_->Writer();
  const auto key = KeyWhere(row.Table, row.EntityID);
  auto stored = sqlite::First(*w, VersionSyncModel(), VersionSyncRow::TableName(), key, "`table_name`, `entity_id`");
  if (!stored) {
    if (sqlite::IsNotFound(stored.error()))
      return errs::Wrap(sqlite::Insert(*w, VersionSyncModel(), VersionSyncRow::TableName(), row));
    return errs::Wrap(stored.error());
  }
  auto n =
      sqlite::UpdateNonZero(*w, VersionSyncModel(), VersionSyncRow::TableName(), row, key, {"table_name", "entity_id"});
  return n ? nullptr : errs::Wrap(n.error());
}

// Both key values are required: an empty one would address rows it was never meant to.
Error DataBase::DeleteVersionSync(Ctx, const std::string& tableName, const std::string& entityId) {
  if (tableName.empty() || entityId.empty())
    return errs::WrapMsg(errs::ErrArgs()->WithDetail("table name and entity id required"), "DeleteVersionSync failed");
  if (!conn_) return errs::WrapMsg(NotOpen(), "DeleteVersionSync failed");
  std::unique_lock lock(mRWMutex_);
  auto w = conn_->Writer();
  auto n = sqlite::Delete(*w, VersionSyncRow::TableName(), KeyWhere(tableName, entityId));
  return n ? nullptr : errs::WrapMsg(n.error(), "DeleteVersionSync failed");
}

}  // namespace pc::db
