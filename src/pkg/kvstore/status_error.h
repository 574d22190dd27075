// LevelDB status as an error value.
#pragma once

#include <leveldb/status.h>

#include "tools/errs/errs.h"

namespace pc::kvstore {

// No error for an ok status; otherwise a plain error with the status text.
inline errs::Error StatusError(const leveldb::Status& s) {
  if (s.ok()) return nullptr;
  return errs::New(s.ToString());
}

}  // namespace pc::kvstore
