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

// The length a list of n values is bound with: the next power of two up to 512, so lists of many
// lengths share a few statement texts. The list is filled up by repeating one of its values, which
// changes no IN result. Longer lists keep their length (they are never small enough to cache).
size_t PaddedListLength(size_t n);
// "(VALUES (?,?),(?,?))" for n tuples of `width` values; "(VALUES (NULL..))" matching nothing when n is 0.
std::string RowPlaceholders(size_t n, size_t width);

// "column IN (?,...)" with the values bound, padded to PaddedListLength.
template <class V>
Where In(std::string_view column, const std::vector<V>& values) {
  Where w;
  const size_t n = PaddedListLength(values.size());
  w.sql = std::string(column) + " IN " + Placeholders(n);
  w.args.reserve(n);
  for (const auto& v : values) w.args.push_back(Value(v));
  while (w.args.size() < n) w.args.push_back(w.args.back());
  return w;
}
Where InInts(std::string_view column, const std::vector<int64_t>& values);
Where InTexts(std::string_view column, const std::vector<std::string>& values);
// "(c1,c2) IN (VALUES (?,?),...)": each tuple must have one value per column; the tuples are
// padded as In pads its values.
Where RowIn(const std::vector<std::string>& columns, const std::vector<Values>& tuples);

// "%text%" for "LIKE ? ESCAPE '\'": the %, _ and \ of the text match only themselves.
std::string ContainsPattern(std::string_view text);

// True for a plain SQL identifier ([A-Za-z_][A-Za-z0-9_]*), the only kind this layer splices.
bool IsIdentifier(std::string_view name);
// `name` quoted with backticks; the name must be an identifier.
std::string Quote(std::string_view name);

}  // namespace pc::sqlite
