/*
 * Turns SQLite result codes into error values and tells absent rows and constraint failures apart
 * from the rest. ErrorOf builds the error from a result code and, when given, the connection's own
 * details; LastError feeds it the connection's current code. The predicates look for their match
 * through errs.
 */
#include "pkg/db/sqlite/sqlite_error.h"

#include <sqlite3.h>

namespace pc::sqlite {
namespace {

class NotFoundError final : public errs::ErrorBase {
 public:
  std::string Text() const override { return "record not found"; }
  bool IsTarget(const errs::Error& target) const override { return target == errs::Error(errs::ErrRecordNotFound()); }
};

}  // namespace

errs::Error ErrorOf(int rc, sqlite3* db) {
  std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  int ext = db ? sqlite3_extended_errcode(db) : rc;
  // The connection may describe another failure than rc, and then rc wins. With rc 19 and extended
  // code 2067 both low bytes are 19, so the detailed code and message stay.
  if ((ext & 0xff) != (rc & 0xff)) {
    ext = rc;
    msg = sqlite3_errstr(rc);
  }
  return std::make_shared<const SqliteError>(rc & 0xff, ext, std::move(msg));
}

errs::Error LastError(sqlite3* db) { return ErrorOf(sqlite3_errcode(db), db); }

const errs::Error& ErrNotFound() {
  // Never deleted, so the returned reference stays valid during static destruction too.
  static const auto* e = new errs::Error(std::make_shared<const NotFoundError>());
  return *e;
}

bool IsNotFound(const errs::Error& err) { return errs::Is(err, ErrNotFound()) || errs::Is(err, errs::ErrRecordNotFound()); }

bool IsConstraintViolation(const errs::Error& err) {
  auto e = errs::As<SqliteError>(err);
  return e && e->Code() == SQLITE_CONSTRAINT;
}

}  // namespace pc::sqlite
