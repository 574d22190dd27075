// Model metadata: a table's columns with their declared types, its primary key and its indexes.
#pragma once

#include <string>
#include <vector>

#include "pkg/db/sqlite/conn.h"

namespace pc::sqlite {

struct ColumnDef {
  std::string name;
  std::string type;          // declared SQL type, e.g. "varchar(64)", "integer", "numeric", "text"
  bool primary = false;      // part of the primary key, in declaration order
  std::string defaultValue;  // SQL literal, empty for none
};

struct IndexDef {
  std::string name;
  std::vector<std::string> columns;  // a column name, optionally followed by " DESC"
  bool unique = false;
};

struct TableDef {
  std::string name;
  std::vector<ColumnDef> columns;
  std::vector<IndexDef> indexes;

  std::vector<std::string> PrimaryKey() const;
  const ColumnDef* Column(std::string_view name) const;
  std::string CreateTableSql() const;
  std::string CreateIndexSql(const IndexDef& index) const;  // IF NOT EXISTS
};

bool TableExists(Conn& c, const std::string& table, errs::Error* err = nullptr);
// Columns present in a table, in table order.
std::expected<std::vector<std::string>, errs::Error> TableColumns(Conn& c, const std::string& table);

// Brings a table in line with its definition: creates it when missing, otherwise adds the missing
// columns; then creates the missing indexes. Existing columns are never changed or dropped.
errs::Error MakeTable(Conn& c, const TableDef& def);

}  // namespace pc::sqlite
