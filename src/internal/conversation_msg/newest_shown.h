// While a received batch reports its conversations: the rows whose preview is a message the batch
// just stored that is also the conversation's newest stored message the list may show, which is the
// message a read of the newest shown message would give. Their list items take it from the row
// instead of reading it again. Only the reporting thread sees the batch's rows, and only until the
// batch's callbacks end.
#pragma once

#include <set>
#include <string>
#include <tuple>

#include "internal/conversation_msg/incoming_batch.h"

namespace pc::conversation_msg {

// Space, type, id and the preview's client message id of one row.
using NewestShownRow = std::tuple<std::string, int32_t, std::string, std::string>;

class NewestShownScope {
 public:
  explicit NewestShownScope(std::set<NewestShownRow> rows);
  ~NewestShownScope();
  NewestShownScope(const NewestShownScope&) = delete;
  NewestShownScope& operator=(const NewestShownScope&) = delete;

 private:
  const std::set<NewestShownRow>* saved_;
  std::set<NewestShownRow> rows_;
};

// Whether the calling thread reports a batch that stored the row's preview message as the newest
// shown one of its conversation.
bool rowShowsNewestOfBatch(const LocalConversation& row);

namespace incoming {
// The batch's rows (of `changed` and `fresh`) whose preview is a message of the insert batch and
// the newest shown message stored: one read per message table for the whole batch.
std::set<NewestShownRow> newestShownOfBatch(const Conversation& engine, const Batch& b, const ConvSet& changed,
                                            const ConvSet& fresh);
}  // namespace incoming

}  // namespace pc::conversation_msg
