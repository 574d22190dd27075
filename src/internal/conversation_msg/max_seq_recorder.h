// The highest server sequence counted per conversation during one sign-in.
#pragma once

#include <cstdint>
#include <map>
#include <shared_mutex>
#include <string>

namespace pc::conversation_msg {

class MaxSeqRecorder {
 public:
  // The recorded value; 0 for a conversation never recorded.
  int64_t Get(const std::string& conversationID) const;
  void Incr(const std::string& conversationID, int64_t delta);
  // True when the recorded value is below `seq`.
  bool IsNewMsg(const std::string& conversationID, int64_t seq) const;

 private:
  mutable std::shared_mutex lock_;
  std::map<std::string, int64_t, std::less<>> seqs_;
};

}  // namespace pc::conversation_msg
