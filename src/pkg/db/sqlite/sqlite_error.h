// Errors of the access layer: SQLite failures with their codes, and the layer's "not found".
#pragma once

#include <string>

#include "tools/errs/errs.h"

struct sqlite3;

namespace pc::sqlite {

class SqliteError final : public errs::ErrorBase {
 public:
  SqliteError(int code, int extended, std::string msg) : code_(code), extended_(extended), msg_(std::move(msg)) {}
  std::string Text() const override { return msg_; }
  int Code() const { return code_; }
  int ExtendedCode() const { return extended_; }

 private:
  int code_;
  int extended_;
  std::string msg_;
};

// The error of the connection's last failure.
errs::Error LastError(sqlite3* db);
errs::Error ErrorOf(int rc, sqlite3* db);

// "record not found": a lookup for one row found none. errs::Is(e, errs::ErrRecordNotFound()) accepts it
// too, so callers test absence one way whichever error a store operation reports.
const errs::Error& ErrNotFound();
bool IsNotFound(const errs::Error& err);

// True for a violated UNIQUE or PRIMARY KEY constraint anywhere in the chain.
bool IsConstraintViolation(const errs::Error& err);

}  // namespace pc::sqlite
