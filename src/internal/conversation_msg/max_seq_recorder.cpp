/*
 * Keeps one running number per conversation behind a reader-writer lock, so lookups can run side
 * by side while an increment excludes them.
 */
#include "internal/conversation_msg/max_seq_recorder.h"

#include <mutex>

namespace pc::conversation_msg {

int64_t MaxSeqRecorder::Get(const std::string& conversationID) const {
  std::shared_lock lock(lock_);
  auto it = seqs_.find(conversationID);
  return it == seqs_.end() ? 0 : it->second;
}

void MaxSeqRecorder::Incr(const std::string& conversationID, int64_t delta) {
  std::unique_lock lock(lock_);
  // The first increment creates the entry at 0, so it then holds exactly `delta`.
  seqs_[conversationID] += delta;
}

bool MaxSeqRecorder::IsNewMsg(const std::string& conversationID, int64_t seq) const {
  return Get(conversationID) < seq;
}

}  // namespace pc::conversation_msg
