/*
 * Builds SQL condition text together with the values it binds. Placeholders are positional, so
 * text and args must grow in the same order, which And, In and RowIn each keep to. List lengths
 * are rounded up before the placeholders are written, and the values are then repeated to fill
 * them. Column names and conditions are spliced in unquoted.
 */
#include "pkg/db/sqlite/where.h"

#include <algorithm>

namespace pc::sqlite {

// An empty condition is skipped along with its values.
Where& Where::And(std::string_view cond, Values a) {
  if (cond.empty()) return *this;
  std::string c(cond);
  // AND binds tighter than OR: adding "b=? OR c=?" to "a=?" must give "a=? AND (b=? OR c=?)".
  if (c.find(" OR ") != std::string::npos || c.find(" or ") != std::string::npos) c = "(" + c + ")";
  sql = sql.empty() ? c : sql + " AND " + c;
  for (auto& v : a) args.push_back(std::move(v));
  return *this;
}

Where& Where::And(const Where& other) { return And(other.sql, other.args); }

std::string Placeholders(size_t n) {
  if (n == 0) return "(NULL)";
  std::string s = "(";
  // Each value takes a mark and a comma or bracket, plus one: "(?,?,?)" is 3 * 2 + 1 = 7
  // characters.
  s.reserve(n * 2 + 1);
  for (size_t i = 0; i < n; ++i) s += i ? ",?" : "?";
  return s + ")";
}

size_t PaddedListLength(size_t n) {
  constexpr size_t kLongestPadded = 512;
  // Examples: 5 becomes 8, 8 stays 8, and 600 stays 600.
  if (n == 0 || n > kLongestPadded) return n;
  size_t padded = 1;
  while (padded < n) padded <<= 1;
  return padded;
}

std::string RowPlaceholders(size_t n, size_t width) {
  std::string tuple = "(";
  for (size_t i = 0; i < width; ++i) tuple += i ? ",?" : "?";
  tuple += ")";
  if (n == 0) {
    std::string nulls = "(";
    for (size_t i = 0; i < width; ++i) nulls += i ? ",NULL" : "NULL";
    return "(VALUES " + nulls + "))";
  }
  std::string s = "(VALUES ";
  for (size_t i = 0; i < n; ++i) s += (i ? "," : "") + tuple;
  return s + ")";
}

Where InInts(std::string_view column, const std::vector<int64_t>& values) { return In(column, values); }
Where InTexts(std::string_view column, const std::vector<std::string>& values) { return In(column, values); }

Where RowIn(const std::vector<std::string>& columns, const std::vector<Values>& tuples) {
  Where w;
  w.sql = "(";
  for (size_t i = 0; i < columns.size(); ++i) w.sql += (i ? "," : "") + columns[i];
  const size_t n = PaddedListLength(tuples.size());
  w.sql += ") IN " + RowPlaceholders(n, columns.size());
  // Past the end the last tuple is repeated: 3 tuples pad to 4, and i = 3 picks index 2. With no
  // tuples n is 0, so the index is never computed.
  for (size_t i = 0; i < n; ++i)
    for (const auto& v : tuples[std::min(i, tuples.size() - 1)]) w.args.push_back(v);
  return w;
}

std::string ContainsPattern(std::string_view text) {
  std::string p = "%";
  p.reserve(text.size() + 2);
  for (char ch : text) {
    // The escape character is itself escaped: "5%_" becomes "%5\%\_%".
    if (ch == '\\' || ch == '%' || ch == '_') p += '\\';
    p += ch;
  }
  return p + "%";
}

bool IsIdentifier(std::string_view name) {
  if (name.empty()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    bool ok = c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (i > 0 && c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

// Does not escape backticks within the name, hence the need for a name that IsIdentifier accepts.
std::string Quote(std::string_view name) { return "`" + std::string(name) + "`"; }

}  // namespace pc::sqlite
