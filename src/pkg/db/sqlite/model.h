// A record type bound to its table: one Field per column, mapping a member to its column.
// The generic statements (insert in batches, select, update of non-zero fields, save, count) are
// built from this and cached per connection by their text.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <utility>
#include <variant>

#include "pkg/db/sqlite/table_def.h"
#include "pkg/db/sqlite/tx.h"
#include "pkg/db/sqlite/where.h"

namespace pc::sqlite {

// A column whose member needs its own conversion (JSON lists and the like).
template <class T>
struct CustomField {
  std::function<Value(const T&)> get;
  std::function<errs::Error(T&, const Row&, int)> set;
  std::function<bool(const T&)> isZero;
};

template <class T>
using FieldRef = std::variant<std::string T::*, int16_t T::*, int32_t T::*, int64_t T::*, uint64_t T::*, bool T::*,
                              CustomField<T>>;

template <class T>
struct Field {
  ColumnDef col;
  FieldRef<T> ref;
  std::string jsonKey;        // empty: never written as JSON
  bool jsonOmitEmpty = false;
};

template <class T>
struct Model {
  TableDef def;
  std::vector<Field<T>> fields;
  // ColumnList made once, when the model is complete (empty: made at each call).
  std::string columnList = {};

  const Field<T>* Find(std::string_view column) const {
    for (const auto& f : fields)
      if (f.col.name == column) return &f;
    return nullptr;
  }
  // "`a`,`b`,..." over the mapped fields.
  std::string ColumnList() const {
    if (!columnList.empty()) return columnList;
    std::string s;
    for (size_t i = 0; i < fields.size(); ++i) s += (i ? "," : "") + Quote(fields[i].col.name);
    return s;
  }
};

// ---- field access ---------------------------------------------------------------------------

template <class T>
Value GetValue(const Field<T>& f, const T& row) {
  return std::visit(
      [&](const auto& m) -> Value {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, CustomField<T>>) return m.get(row);
        else if constexpr (std::is_same_v<M, std::string T::*>) return Value(row.*m);
        else if constexpr (std::is_same_v<M, bool T::*>) return Value(int64_t(row.*m ? 1 : 0));
        else return Value(static_cast<int64_t>(row.*m));
      },
      f.ref);
}

// Binds a field's value straight from the row.
template <class T>
errs::Error BindField(Stmt& st, int index, const Field<T>& f, const T& row) {
  return std::visit(
      [&](const auto& m) -> errs::Error {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, CustomField<T>>) return st.BindAt(index, m.get(row));
        else if constexpr (std::is_same_v<M, std::string T::*>) return st.BindText(index, row.*m);
        else if constexpr (std::is_same_v<M, bool T::*>) return st.BindInt(index, row.*m ? 1 : 0);
        else return st.BindInt(index, static_cast<int64_t>(row.*m));
      },
      f.ref);
}

template <class T>
bool IsZero(const Field<T>& f, const T& row) {
  return std::visit(
      [&](const auto& m) -> bool {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, CustomField<T>>) return m.isZero(row);
        else if constexpr (std::is_same_v<M, std::string T::*>) return (row.*m).empty();
        else if constexpr (std::is_same_v<M, bool T::*>) return !(row.*m);
        else return (row.*m) == 0;
      },
      f.ref);
}

template <class T>
errs::Error SetValue(const Field<T>& f, T& row, const Row& r, int i) {
  return std::visit(
      [&](const auto& m) -> errs::Error {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, CustomField<T>>) return m.set(row, r, i);
        else if constexpr (std::is_same_v<M, std::string T::*>) row.*m = r.Text(i);
        else if constexpr (std::is_same_v<M, bool T::*>) row.*m = r.Int(i) != 0;
        else {
          using V = std::remove_reference_t<decltype(row.*m)>;
          row.*m = static_cast<V>(r.Int(i));
        }
        return nullptr;
      },
      f.ref);
}

// Reads the current row (selected with ColumnList) into a record.
template <class T>
errs::Error Scan(const Model<T>& m, const Row& r, T& out) {
  for (size_t i = 0; i < m.fields.size(); ++i)
    if (auto err = SetValue(m.fields[i], out, r, static_cast<int>(i))) return err;
  return nullptr;
}

// ---- statements -----------------------------------------------------------------------------

struct Page {
  std::string orderBy;  // without "ORDER BY"; from code only
  int64_t limit = -1;   // negative: no limit
  int64_t offset = 0;
};

// LIMIT and OFFSET are bound, so pages at every offset share one statement.
inline std::string PageSql(const Page& p) {
  std::string s;
  if (!p.orderBy.empty()) s += " ORDER BY " + p.orderBy;
  if (p.limit >= 0 || p.offset > 0) s += " LIMIT ? OFFSET ?";
  return s;
}
inline void AppendPageArgs(const Page& p, Values& args) {
  if (p.limit < 0 && p.offset <= 0) return;
  args.push_back(Value(p.limit < 0 ? int64_t(-1) : p.limit));
  args.push_back(Value(std::max<int64_t>(0, p.offset)));
}

template <class T>
std::string SelectSql(const Model<T>& m, std::string_view table, const Where& w, const Page& p) {
  return "SELECT " + m.ColumnList() + " FROM " + Quote(table) + w.Clause() + PageSql(p);
}

// The statement's arguments: the filter's, followed by the page's when it has any (kept in
// `storage`).
inline const Values& PagedArgs(const Where& w, const Page& p, Values& storage) {
  if (p.limit < 0 && p.offset <= 0) return w.args;
  storage = w.args;
  AppendPageArgs(p, storage);
  return storage;
}

template <class T>
std::expected<std::vector<T>, errs::Error> Find(Conn& c, const Model<T>& m, std::string_view table, const Where& w,
                                                const Page& p = {}, bool traceAlways = false) {
  std::vector<T> out;
  Values withPage;
  const Values* args = &PagedArgs(w, p, withPage);
  auto err = c.Query(SelectSql(m, table, w, p), *args, [&](const Row& r) -> errs::Error {
    out.emplace_back();
    return Scan(m, r, out.back());
  }, traceAlways);
  if (err) return std::unexpected(err);
  return out;
}

// As Find, reading first only the `probe` fields of each row (indices into m.fields): rows that
// `keep` refuses, seeing just those fields (and the primary key's), are skipped without reading
// their other columns. The ordered statement carries only the key and the probe columns, so a sort
// moves those alone; each kept row is read whole by its key while that statement still runs,
// inside the same read, so the rows are the ones it ordered.
template <class T, class Keep>
std::expected<std::vector<T>, errs::Error> FindKept(Conn& c, const Model<T>& m, std::string_view table,
                                                    const Where& w, const Page& p, std::span<const size_t> probe,
                                                    Keep&& keep) {
  std::vector<size_t> read(probe.begin(), probe.end());
  std::vector<size_t> key;
  for (size_t i = 0; i < m.fields.size(); ++i) {
    if (!m.fields[i].col.primary) continue;
    key.push_back(i);
    if (std::find(read.begin(), read.end(), i) == read.end()) read.push_back(i);
  }
  if (key.empty()) return std::unexpected(errs::New("no primary key to read kept rows by", {"table", std::string(table)}));
  std::string keys = "SELECT ";
  for (size_t k = 0; k < read.size(); ++k) keys += (k ? "," : "") + Quote(m.fields.at(read[k]).col.name);
  keys += " FROM " + Quote(table) + w.Clause() + PageSql(p);
  std::string one = "SELECT " + m.ColumnList() + " FROM " + Quote(table) + " WHERE ";
  for (size_t k = 0; k < key.size(); ++k) one += (k ? " AND " : "") + Quote(m.fields[key[k]].col.name) + "=?";
  auto whole = c.Prepare(one);
  if (!whole) return std::unexpected(whole.error());
  std::vector<T> out;
  Values withPage;
  const Values* args = &PagedArgs(w, p, withPage);
  auto err = c.Query(keys, *args, [&](const Row& r) -> errs::Error {
    T row;
    for (size_t k = 0; k < read.size(); ++k)
      if (auto e = SetValue(m.fields[read[k]], row, r, static_cast<int>(k))) return e;
    if (!keep(std::as_const(row))) return nullptr;
    whole->Reset();
    for (size_t k = 0; k < key.size(); ++k)
      if (auto e = whole->BindAt(static_cast<int>(k + 1), GetValue(m.fields[key[k]], row))) return e;
    auto found = whole->Step();
    if (!found) return found.error();
    // The same read saw the row a moment ago: missing now, it is not the row that was ordered.
    if (!*found) return errs::New("row gone within its read", {"table", std::string(table)});
    if (auto e = Scan(m, whole->CurrentRow(), row)) return e;
    out.push_back(std::move(row));
    return nullptr;
  });
  if (err) return std::unexpected(err);
  return out;
}

// The first row, or ErrNotFound().
template <class T>
std::expected<T, errs::Error> First(Conn& c, const Model<T>& m, std::string_view table, const Where& w,
                                    std::string orderBy = {}) {
  Page p{std::move(orderBy), 1, 0};
  auto rows = Find(c, m, table, w, p);
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return std::unexpected(ErrNotFound());
  return std::move(rows->front());
}

// The rows of one multi-row insert statement, cut so that a batch of any length uses a few
// statement texts: as many statements of the largest size as fit, then the rest in powers of two.
// The largest size is `maxRowsPerStatement` when given, else the largest power of two whose
// statement stays small; either way within the variable limit.
std::vector<size_t> InsertChunks(size_t rows, size_t width, size_t variableLimit, size_t maxRowsPerStatement = 0);

// Inserts rows with multi-row statements (see InsertChunks); more than one statement runs inside
// one transaction, so the batch is all or nothing. `orIgnore` skips rows whose key is present
// instead of failing. Outside a caller's transaction the rows go in with OR ROLLBACK: a failing row
// ends the batch's own transaction anyway, and SQLite then keeps no statement journal for each of
// its statements. Inside a caller's transaction a failing statement undoes only itself.
template <class T>
errs::Error InsertRows(Conn& c, const Model<T>& m, std::string_view table, std::span<const T> rows,
                       bool orIgnore = false, size_t maxRowsPerStatement = 0) {
  if (rows.empty()) return nullptr;
  const size_t width = m.fields.size();
  const auto chunks = InsertChunks(rows.size(), width, static_cast<size_t>(c.VariableLimit()), maxRowsPerStatement);
  const char* verb = orIgnore            ? "INSERT OR IGNORE INTO "
                     : c.InTransaction() ? "INSERT INTO "
                                         : "INSERT OR ROLLBACK INTO ";
  const std::string head = verb + Quote(table) + " (" + m.ColumnList() + ") VALUES ";
  std::string tuple = "(";
  for (size_t i = 0; i < width; ++i) tuple += i ? ",?" : "?";
  tuple += ")";
  auto run = [&](Conn& conn) -> errs::Error {
    std::string sql;
    size_t sqlRows = 0;
    size_t at = 0;
    for (size_t n : chunks) {
      if (n != sqlRows) {
        sql = head;
        sql.reserve(head.size() + n * (tuple.size() + 1));
        for (size_t i = 0; i < n; ++i) sql += (i ? "," : "") + tuple;
        sqlRows = n;
      }
      auto st = conn.Prepare(sql);
      if (!st) return st.error();
      int idx = 1;
      for (size_t r = at; r < at + n; ++r)
        for (const auto& f : m.fields)
          if (auto err = BindField(*st, idx++, f, rows[r])) return err;
      at += n;
      auto start = std::chrono::steady_clock::now();
      auto step = st->Step();
      errs::Error err = step ? nullptr : step.error();
      if (conn.hook()) {
        StatementTrace t{sql, std::chrono::steady_clock::now() - start, err ? -1 : conn.Changes(), err, false};
        conn.hook()->OnStatement(t);
      }
      if (err) return err;
    }
    return nullptr;
  };
  if (chunks.size() == 1) return run(c);
  return InTransaction(c, run);
}

template <class T>
errs::Error Insert(Conn& c, const Model<T>& m, std::string_view table, const T& row) {
  return InsertRows(c, m, table, std::span<const T>(&row, 1));
}

// UPDATE ... SET <every non-zero field not in `skip`> WHERE w. Nothing to set: 0 rows, no statement.
template <class T>
std::expected<int64_t, errs::Error> UpdateNonZero(Conn& c, const Model<T>& m, std::string_view table, const T& row,
                                                  const Where& w, const std::set<std::string>& skip = {}) {
  std::string set;
  Values args;
  for (const auto& f : m.fields) {
    if (skip.count(f.col.name) || IsZero(f, row)) continue;
    set += (set.empty() ? "" : ",") + Quote(f.col.name) + "=?";
    args.push_back(GetValue(f, row));
  }
  if (set.empty()) return int64_t(0);
  for (const auto& a : w.args) args.push_back(a);
  int64_t changes = 0;
  if (auto err = c.Exec("UPDATE " + Quote(table) + " SET " + set + w.Clause(), args, &changes))
    return std::unexpected(err);
  return changes;
}

// UPDATE ... SET exactly the given columns. Every name must be a column of the model.
template <class T>
std::expected<int64_t, errs::Error> UpdateColumns(Conn& c, const Model<T>& m, std::string_view table,
                                                  const std::map<std::string, Value>& cols, const Where& w) {
  std::string set;
  Values args;
  for (const auto& [name, v] : cols) {
    if (!m.def.Column(name)) return std::unexpected(errs::NewWrapped("unknown column", {"column", name}));
    set += (set.empty() ? "" : ",") + Quote(name) + "=?";
    args.push_back(v);
  }
  if (set.empty()) return int64_t(0);
  for (const auto& a : w.args) args.push_back(a);
  int64_t changes = 0;
  if (auto err = c.Exec("UPDATE " + Quote(table) + " SET " + set + w.Clause(), args, &changes))
    return std::unexpected(err);
  return changes;
}

// Writes the whole row: inserted, or every column of the row with the same primary key replaced.
template <class T>
errs::Error Save(Conn& c, const Model<T>& m, std::string_view table, const T& row) {
  std::string cols, marks, set;
  Values args;
  auto pk = m.def.PrimaryKey();
  for (const auto& f : m.fields) {
    cols += (cols.empty() ? "" : ",") + Quote(f.col.name);
    marks += marks.empty() ? "?" : ",?";
    args.push_back(GetValue(f, row));
    if (!f.col.primary) set += (set.empty() ? "" : ",") + Quote(f.col.name) + "=excluded." + Quote(f.col.name);
  }
  std::string conflict;
  for (size_t i = 0; i < pk.size(); ++i) conflict += (i ? "," : "") + Quote(pk[i]);
  std::string sql = "INSERT INTO " + Quote(table) + " (" + cols + ") VALUES (" + marks + ")";
  if (!pk.empty()) sql += " ON CONFLICT(" + conflict + ") DO " + (set.empty() ? "NOTHING" : "UPDATE SET " + set);
  return c.Exec(sql, args);
}

std::expected<int64_t, errs::Error> Count(Conn& c, std::string_view table, const Where& w);
// A single integer from the first column of the first row (0 when there is no row or it is NULL).
std::expected<int64_t, errs::Error> QueryInt(Conn& c, const std::string& sql, const Values& args);
std::expected<int64_t, errs::Error> Delete(Conn& c, std::string_view table, const Where& w);

}  // namespace pc::sqlite
