// Conditions with their bound values, and placeholder lists for IN and row-value IN.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pkg/db/sqlite/value.h"

namespace pc::sqlite {

struct Where {
  std::string sql;  // empty: no condition
  Values args;

  // Adds one condition, joined with AND; the text is parenthesised when it holds an OR.
  Where& And(std::string_view cond, Values a = {});
  Where& And(const Where& other);
  // " WHERE ..." or "".
  std::string Clause() const { return sql.empty() ? std::string() : " WHERE " + sql; }
};

// "(?,?,?)"; an empty list gives "(NULL)", which matches nothing.
std::string Placeholders(size_t n);
// "(VALUES (?,?),(?,?))" for n tuples of `width` values; "(VALUES (NULL..))" matching nothing when n is 0.
std::string RowPlaceholders(size_t n, size_t width);

// "column IN (?,...)" with the values bound.
template <class V>
Where In(std::string_view column, const std::vector<V>& values) {
  Where w;
  w.sql = std::string(column) + " IN " + Placeholders(values.size());
  for (const auto& v : values) w.args.push_back(Value(v));
  return w;
}
Where InInts(std::string_view column, const std::vector<int64_t>& values);
Where InTexts(std::string_view column, const std::vector<std::string>& values);
// "(c1,c2) IN (VALUES (?,?),...)": each tuple must have one value per column.
Where RowIn(const std::vector<std::string>& columns, const std::vector<Values>& tuples);

// True for a plain SQL identifier ([A-Za-z_][A-Za-z0-9_]*), the only kind this layer splices.
bool IsIdentifier(std::string_view name);
// `name` quoted with backticks; the name must be an identifier.
std::string Quote(std::string_view name);

}  // namespace pc::sqlite
