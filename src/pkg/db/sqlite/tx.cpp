#include "pkg/db/sqlite/tx.h"

namespace pc::sqlite {

Tx::~Tx() {
  if (active_) Rollback();
}

errs::Error Tx::Begin() {
  auto err = c_.Exec("BEGIN IMMEDIATE");
  active_ = !err;
  return err;
}

errs::Error Tx::Commit() {
  if (!active_) return errs::New("commit without transaction");
  auto err = c_.Exec("COMMIT");
  if (!err) active_ = false;
  return err;
}

void Tx::Rollback() {
  if (!active_) return;
  active_ = false;
  // A statement stopped by the interrupter may have ended the transaction already; the rollback
  // itself must run even though the interrupter has fired.
  Conn::Unstoppable unstoppable(c_);
  if (c_.InTransaction()) (void)c_.Exec("ROLLBACK");
}

errs::Error InTransaction(Conn& c, const std::function<errs::Error(Conn&)>& fn) {
  if (c.InTransaction()) return fn(c);
  Tx tx(c);
  if (auto err = tx.Begin()) return err;
  if (auto err = fn(c)) return err;
  return tx.Commit();
}

}  // namespace pc::sqlite
