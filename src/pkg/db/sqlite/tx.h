// Transactions: commit when the step succeeds, roll back on every other way out (error or exception).
#pragma once

#include <functional>

#include "pkg/db/sqlite/conn.h"

namespace pc::sqlite {

class Tx {
 public:
  explicit Tx(Conn& c) : c_(c) {}
  ~Tx();
  Tx(const Tx&) = delete;
  Tx& operator=(const Tx&) = delete;
  // BEGIN IMMEDIATE: the write lock is taken up front, so a busy database waits at the start
  // instead of failing half-way.
  errs::Error Begin();
  errs::Error Commit();
  void Rollback();

 private:
  Conn& c_;
  bool active_ = false;
};

// Runs fn inside a transaction on c. Inside an open transaction fn joins it: the outer one decides.
errs::Error InTransaction(Conn& c, const std::function<errs::Error(Conn&)>& fn);

}  // namespace pc::sqlite
