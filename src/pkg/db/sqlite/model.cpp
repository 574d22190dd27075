#include "pkg/db/sqlite/model.h"

namespace pc::sqlite {

std::expected<int64_t, errs::Error> QueryInt(Conn& c, const std::string& sql, const Values& args) {
  int64_t v = 0;
  auto err = c.Query(sql, args, [&](const Row& r) -> errs::Error {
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
