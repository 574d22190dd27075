// What the access layer tells an SQL logger about each statement it ran.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

#include "tools/errs/errs.h"

namespace pc::sqlite {

struct StatementTrace {
  std::string_view sql;  // the text with its placeholders; bound values are never passed on
  std::chrono::nanoseconds elapsed{0};
  int64_t rows = -1;  // rows read or changed; -1 when the statement gives no count
  errs::Error err;
  bool traceAlways = false;  // the caller asked for this statement to be traced at the finest level
};

class SqlHook {
 public:
  virtual ~SqlHook() = default;
  virtual void OnStatement(const StatementTrace& trace) = 0;
};

using SqlHookPtr = std::shared_ptr<SqlHook>;

}  // namespace pc::sqlite
