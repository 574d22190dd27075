/*
 * Plans how a batch of rows is split into insert statements and runs the count, delete and
 * single-integer queries that need no record type. Count is built on QueryInt, while Delete goes
 * through Exec for the number of rows changed.
 */
#include "pkg/db/sqlite/model.h"

#include <bit>

namespace pc::sqlite {

// A multi-row insert holds about 100 bytes of prepared statement per bound value: 2048 values keep
// one near 200 KB, small enough to stay cached.
constexpr size_t kInsertVariables = 2048;

std::vector<size_t> InsertChunks(size_t rows, size_t width, size_t variableLimit, size_t maxRowsPerStatement) {
  std::vector<size_t> chunks;
  if (rows == 0) return chunks;
  width = std::max<size_t>(1, width);
  const size_t fit = std::max<size_t>(1, variableLimit / width);
  size_t largest = 1;
  if (maxRowsPerStatement) {
    largest = std::min(maxRowsPerStatement, fit);
  } else {
    // With 1000 rows of width 10 and a limit of 32766, fit is 3276 and the budget 204, so largest
    // is 128: seven chunks of 128, then 64, 32 and 8.
    const size_t budget = std::max<size_t>(1, std::min(fit, kInsertVariables / width));
    while (largest * 2 <= budget) largest *= 2;
  }
  size_t left = rows;
  for (; left >= largest; left -= largest) chunks.push_back(largest);
  for (size_t size = std::bit_floor(largest); left > 0; size /= 2) {
    // The rest is below `largest`, so each smaller power is used at most once: 11 rows with a
    // maximum of 6 give 6, 4, 1.
    if (size > left || size >= largest) continue;
    chunks.push_back(size);
    left -= size;
  }
  return chunks;
}

std::expected<int64_t, errs::Error> QueryInt(Conn& c, const std::string& sql, const Values& args) {
  int64_t v = 0;
  auto err = c.Query(sql, args, [&](const Row& r) -> errs::Error {
    // NULL, as from max() over no rows, counts as 0.
    v = r.IsNull(0) ? 0 : r.Int(0);
    return nullptr;
  });
  if (err) return std::unexpected(err);
  return v;
}

std::expected<int64_t, errs::Error> Count(Conn& c, std::string_view table, const Where& w) {
  return QueryInt(c, "SELECT count(*) FROM " + Quote(table) + w.Clause(), w.args);
}

std::expected<int64_t, errs::Error> Delete(Conn& c, std::string_view table, const Where& w) {
  int64_t changes = 0;
  if (auto err = c.Exec("DELETE FROM " + Quote(table) + w.Clause(), w.args, &changes)) return std::unexpected(err);
  return changes;
}

}  // namespace pc::sqlite
