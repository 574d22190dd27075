// LevelDB status as an error value.
#pragma once

#include <leveldb/status.h>

#include "tools/errs/errs.h"

namespace pc::kvstore {

// The status text, remembering whether the library called the data corrupted: only that kind
// of failure is mended by a repair, whether the open or a later read meets it.
class StatusFailure final : public errs::ErrorBase {
 public:
  StatusFailure(std::string text, bool corruption) : text_(std::move(text)), corruption_(corruption) {}
  std::string Text() const override { return text_; }
  bool corruption() const { return corruption_; }

 private:
  std::string text_;
  bool corruption_;
};

// No error for an ok status; otherwise the status text.
inline errs::Error StatusError(const leveldb::Status& s) {
  if (s.ok()) return nullptr;
  return std::make_shared<const StatusFailure>(s.ToString(), s.IsCorruption());
}

inline bool IsCorruption(const errs::Error& err) {
  auto failure = errs::As<StatusFailure>(err);
  return failure && failure->corruption();
}

}  // namespace pc::kvstore
