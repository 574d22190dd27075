// The marks and the stored text of a task during one run. A run saves and reports the whole task
// after every target; worked out afresh each time, the targets' space, their keys, the handed-over
// count and the task's JSON text would cost the whole target list per target. The ledger works them
// out once and then changes only what a target changes: its mark, the status and the message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "compat/vymodel/msg_calls.h"

namespace pc::api_impl::batch_send {

class RunLedger {
 public:
  // `task` must outlive the ledger and keep its target list, and its marks change only through
  // SetMark, while the ledger is in use; every target that is not null must have its mark.
  explicit RunLedger(vymodel::BatchSendTask& task);

  // The mark of target `i` (a null target: 0).
  int16_t Mark(size_t i) const;
  // Marks target `i` (nothing for a null target), and with it every target of the same key.
  void SetMark(size_t i, int16_t mark);

  // The one space of the targets; "" when they have none.
  const std::string& Space() const { return space_; }
  // "<handed over>/<targets>", as batchSendProgressText gives it.
  std::string ProgressText() const;
  // The task as JSON, the same text as jsonx::Write of the task as it stands.
  std::string TaskText() const;

 private:
  struct KeyMark {
    int16_t* mark = nullptr;  // the value in the task's map
    size_t targets = 0;       // the targets of this key
    size_t valueAt = 0;       // the value's place in marksText_
    size_t valueLen = 0;
  };
  static constexpr size_t kNoKey = static_cast<size_t>(-1);

  void EncodeMarks();

  vymodel::BatchSendTask& task_;
  std::string space_;
  std::vector<KeyMark> keys_;      // in the map's order
  std::vector<size_t> targetKey_;  // index into keys_ per target; kNoKey for a null target
  size_t handedOver_ = 0;          // targets whose mark is "handed over"
  std::string targetsText_;        // the encoded target list
  std::string marksText_;          // the encoded marks
};

}  // namespace pc::api_impl::batch_send
