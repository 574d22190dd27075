// History pages and their sequence checks: the page result record, the arguments every check of
// one page shares, and the pure rules over a working list (visibility, sequence summary, missing
// sequences, the pull cursor and the merge of a pulled page).
//
// A history page goes through three checks on one working list, in this order:
//   int64_t start = engine.validateAndFillInternalGaps(ctx, page, &list, &result);
//   engine.validateAndFillInterBlockGaps(ctx, start, page, &list, &result);
//   engine.validateAndFillEndBlockContinuity(ctx, page, &list, &result);
// Each may pull a page from the server (fetchHistoryPageWantUi), store it and merge it into the
// list, and each may set result.IsEnd. A failed pull is logged and leaves the list as it was.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/db/model_struct/local_chat_log.h"
#include "sdk_struct/msg_struct.h"
#include "tools/errs/errs.h"
#include "tools/jsonx/jsonx.h"

namespace pc::conversation_msg {

using model_struct::LocalChatLog;

// Every merge keeps at most this many rows; a page of this many rows never counts as short.
inline constexpr size_t kHistoryMergeCap = 100;
// Entries kept of a missing-sequence list (its count is always exact).
inline constexpr size_t kLostSeqKeep = 50;
// Visible messages asked of the server when the page already holds the wanted number.
inline constexpr int64_t kHistoryDefaultWantUi = 20;

inline constexpr std::string_view kPullOlder = "older";
inline constexpr std::string_view kPullNewer = "newer";

// The result of one history page; an empty page is an empty list, never an absent one.
struct GetAdvancedHistoryMessageListCallback {
  std::vector<sdk_struct::MsgStruct> MessageList;
  bool IsEnd = false;  // nothing more in the asked direction
  int32_t ErrCode = 0;
  std::string ErrMsg;
  PC_JSONX_FIELDS(GetAdvancedHistoryMessageListCallback, jsonx::F("messageList", &Self::MessageList, jsonx::kKeepEmpty),
                  jsonx::F("isEnd", &Self::IsEnd), jsonx::F("errCode", &Self::ErrCode),
                  jsonx::F("errMsg", &Self::ErrMsg))
};

// The arguments of a page request; the start point itself is never part of the page.
struct GetAdvancedHistoryMessageListParams {
  std::string SpaceId;  // accepted, not used: the store reads the space bound to the task
  int32_t ConvType = 0;
  std::string ConvId;
  std::string StartClientMsgID;  // empty for a first page
  int64_t StartSeq = 0;
  int64_t StartTime = 0;
  int Count = 0;  // visible messages wanted; 20 when 0 or less
  int ViewType = 0;
  PC_JSONX_FIELDS(GetAdvancedHistoryMessageListParams, jsonx::F("spaceId", &Self::SpaceId, jsonx::kOpt),
                  jsonx::F("convType", &Self::ConvType), jsonx::F("convId", &Self::ConvId),
                  jsonx::F("startClientMsgID", &Self::StartClientMsgID), jsonx::F("startSeq", &Self::StartSeq),
                  jsonx::F("startTime", &Self::StartTime), jsonx::F("count", &Self::Count),
                  jsonx::F("viewType", &Self::ViewType))
};

// The arguments of one page, shared by its checks and its pulls. The key is already normal
// (msgConvKeyOf); the start point itself is never part of the page.
struct historyPageArgs {
  int32_t convType = 0;
  std::string convId;
  bool newer = false;  // false: older messages, true: newer ones
  int count = 0;       // visible messages wanted
  // Send time of the start point; 0 for a first page. A pull with start time 0 is refused while
  // the long connection is down; the cursor pull passes 1.
  int64_t startTime = 0;
  int64_t startSeq = 0;
  std::string startClientMsgID;
  int viewType = 0;  // keys the end-sequence memories
};

// Whether a stored row shows in history: not a command, not a system revoke notice, and visible
// by the shared history rule (status, session type, self-command payload). False for none.
bool chatLogHistoryVisible(const LocalChatLog* row);
size_t countHistoryVisible(const std::vector<LocalChatLog>& list);

// The server sequences of a list; sequence 0 (not numbered yet) is left out everywhere.
struct seqSummary {
  int64_t maxSeq = 0;  // 0 when no row has a sequence
  int64_t minSeq = 0;
  std::vector<int64_t> haveSeqList;  // in list order
};
seqSummary getMaxAndMinHaveSeqList(const std::vector<LocalChatLog>& list);

// The sequences of a range that are not held: their exact count and at most kLostSeqKeep of them,
// ascending. The range is never built, so any bounds answer at once in constant memory.
struct lostSeqList {
  std::vector<int64_t> kept;
  uint64_t count = 0;  // saturates at the largest value
  bool empty() const { return count == 0; }
};
// From `from` to `to` inclusive (empty when from > to), without the `held` ones. Of more than
// kLostSeqKeep, the first ones stay when `keepFirst` (the newer direction), else the last ones:
// the kept part lies next to the page's start.
lostSeqList getLostSeqListWithLimitLength(int64_t from, int64_t to, const std::vector<int64_t>& held, bool keepFirst);

// What the end check found: whether the page's far end needs a pull, and what is missing there.
struct endBlockVerdict {
  bool pull = false;
  lostSeqList lost;
};

// Where a pull starts: an exclusive cursor and the direction the server pages in.
struct historyCursor {
  int64_t seq = 0;
  std::string_view direction;  // kPullOlder or kPullNewer
  bool operator==(const historyCursor&) const = default;
};
// An older page from a bare start sequence (1 or more, no start message) pulls below it; else the
// far end of the list's sequences in the page's direction; else the start sequence (0 below 1).
historyCursor historyWantUiCursor(bool newer, int64_t startSeq, std::string_view startClientMsgID,
                                  const std::vector<LocalChatLog>& list);
// The pull of a hole between this page and the previous one: an older page continued from a
// sequenced start message pulls right below that message, where the hole is (the list's own far
// end lies below the hole); any other page pulls as historyWantUiCursor says.
historyCursor historyBetweenPagesCursor(const historyPageArgs& page, const std::vector<LocalChatLog>& list);

// Orders a page oldest first by (send time, server sequence, client message id), a total order, so
// equal send times never swap between calls; rows of equal keys keep their order.
void sortHistoryOldestFirst(std::vector<sdk_struct::MsgStruct>* msgs);

// Merges two lists sorted the same way by (send time, server sequence), newest first when
// `descending`, stopping at `limit` rows. Equal keys take b's row first; nothing is de-duplicated.
std::vector<LocalChatLog> mergeSortedArrays(const std::vector<LocalChatLog>& a, const std::vector<LocalChatLog>& b,
                                            size_t limit, bool descending);

// What the ordered history reads of a conversation's sequences. The values come with the error of
// the local read, so a caller that only logs the error still has the row's maximum.
struct historyWatermark {
  int64_t maxTSeq = 0;       // the row's MaxTSeq; 0 when the row cannot be read
  int64_t lastSendTime = 0;  // the row's LastMsgSendTime; 0 when the row cannot be read
  int64_t pullMinSeq = 1;    // the row's pull floor (historyPullFloor); 1 when the row cannot be read
  int64_t localMax = 0;      // the highest stored server sequence; 0 when none or unreadable
  errs::Error err;           // the local read's failure, or "database not ready"
};

// A stored message a history cursor may start at.
struct historyStoredAt {
  int64_t seq = 0;
  int64_t sendTime = 0;
  std::string clientMsgID;
};

// What a history cursor is decided on, read together: the watermark, and the stored messages at
// the asked sequences and at the newest known one, those past their burn time left out.
struct historyCursorRead {
  historyWatermark mark;
  std::vector<historyStoredAt> stored;
  // The stored message at `seq`; none for a sequence below 1 or not read.
  const historyStoredAt* at(int64_t seq) const;
};

// The exclusive (sequence, send time) cursor just above a conversation's newest message, from its
// row's newest known sequence and last send time.
std::pair<int64_t, int64_t> historyFirstPageCursorOf(int64_t maxTSeq, int64_t lastSendTime);

// The lowest sequence a pull may bring back: just above the join and the two clear sequences.
int64_t historyPullFloor(int64_t joinSeq, int64_t selfClearSeq, int64_t sysClearSeq);

// Sequence arithmetic that stops at the 64-bit bounds instead of overflowing.
int64_t seqPlus(int64_t seq, int64_t delta);

}  // namespace pc::conversation_msg
