/*
 * Generates schema SQL from table definitions and applies it to a connection. MakeTable looks the
 * table up in sqlite_master, then either creates it whole or compares its column names with the
 * definition and adds what is absent. Indexes come last in both cases. Nothing here opens a
 * transaction, so a caller that needs all or nothing must supply one.
 */
#include "pkg/db/sqlite/table_def.h"

#include <algorithm>

#include "pkg/db/sqlite/where.h"

namespace pc::sqlite {

std::vector<std::string> TableDef::PrimaryKey() const {
  std::vector<std::string> pk;
  for (const auto& c : columns)
    if (c.primary) pk.push_back(c.name);
  return pk;
}

// The pointer refers into columns, so changing that vector can invalidate it.
const ColumnDef* TableDef::Column(std::string_view n) const {
  for (const auto& c : columns)
    if (c.name == n) return &c;
  return nullptr;
}

// Leaves out the primary key, because the same text serves CREATE TABLE and ALTER TABLE ADD
// COLUMN. The type and default are spliced in as they stand, so a text default must carry its own
// SQL quotes.
static std::string ColumnSql(const ColumnDef& c) {
  std::string s = Quote(c.name) + " " + c.type;
  if (!c.defaultValue.empty()) s += " DEFAULT " + c.defaultValue;
  return s;
}

std::string TableDef::CreateTableSql() const {
  std::string s = "CREATE TABLE IF NOT EXISTS " + Quote(name) + " (";
  for (size_t i = 0; i < columns.size(); ++i) s += (i ? "," : "") + ColumnSql(columns[i]);
  auto pk = PrimaryKey();
  // A table-level clause can hold a key of several columns: a and b give ",PRIMARY KEY (`a`,`b`)".
  if (!pk.empty()) {
    s += ",PRIMARY KEY (";
    for (size_t i = 0; i < pk.size(); ++i) s += (i ? "," : "") + Quote(pk[i]);
    s += ")";
  }
  return s + ")";
}

std::string TableDef::CreateIndexSql(const IndexDef& index) const {
  std::string s = std::string("CREATE ") + (index.unique ? "UNIQUE " : "") + "INDEX IF NOT EXISTS " + Quote(index.name) +
                  " ON " + Quote(name) + " (";
  for (size_t i = 0; i < index.columns.size(); ++i) {
    std::string col = index.columns[i];
    std::string suffix;
    // Only the name may be quoted, so the entry is split at its first space: "ts DESC" becomes
    // "ts" and " DESC", giving "`ts` DESC".
    if (auto sp = col.find(' '); sp != std::string::npos) {
      suffix = col.substr(sp);
      col = col.substr(0, sp);
    }
    s += (i ? "," : "") + Quote(col) + suffix;
  }
  return s + ")";
}

// A failed query also returns false, so a caller that must tell failure from absence has to pass
// err and check it first, as MakeTable does.
bool TableExists(Conn& c, const std::string& table, errs::Error* err) {
  bool found = false;
  auto e = c.Query("SELECT count(*) FROM sqlite_master WHERE type='table' AND name=?", {Value(table)},
                   [&](const Row& r) -> errs::Error {
                     found = r.Int(0) > 0;
                     return nullptr;
                   });
  if (err) *err = e;
  return found;
}

std::expected<std::vector<std::string>, errs::Error> TableColumns(Conn& c, const std::string& table) {
  std::vector<std::string> cols;
  auto err = c.Query("SELECT name FROM pragma_table_info(?)", {Value(table)}, [&](const Row& r) -> errs::Error {
    cols.push_back(r.Text(0));
    return nullptr;
  });
  if (err) return std::unexpected(err);
  return cols;
}

errs::Error MakeTable(Conn& c, const TableDef& def) {
  errs::Error err;
  bool exists = TableExists(c, def.name, &err);
  if (err) return err;
  if (!exists) {
    if ((err = c.ExecScript(def.CreateTableSql()))) return err;
  } else {
    auto have = TableColumns(c, def.name);
    if (!have) return have.error();
    for (const auto& col : def.columns) {
      if (std::find(have->begin(), have->end(), col.name) != have->end()) continue;
      // SQLite cannot add a primary-key column to an existing table; such a column joins as a plain one.
      if ((err = c.ExecScript("ALTER TABLE " + Quote(def.name) + " ADD COLUMN " + ColumnSql(col)))) return err;
    }
  }
  // Runs after the columns are added, since an index may name a new one. IF NOT EXISTS goes by
  // name alone: an index already there under that name is kept even if its definition differs.
  for (const auto& idx : def.indexes) {
    if ((err = c.ExecScript(def.CreateIndexSql(idx)))) return err;
  }
  return nullptr;
}

}  // namespace pc::sqlite
