// History pages answered from the store, with the sequence checks repairing holes on the way, the
// server-cursor pulls the ordered history uses, and the small lookups around them.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <tuple>
#include <type_traits>
#include <utility>

#include "internal/conversation_msg/conv_key.h"
#include "internal/conversation_msg/conversation.h"
#include "internal/conversation_msg/history_page.h"
#include "internal/conversation_msg/history_watermark_read.h"
#include "pkg/constant/constant.h"
#include "pkg/converter/converter.h"
#include "pkg/sdkerrs/sdkerrs.h"
#include "pkg/timeutil/server_clock.h"
#include "tools/jsonx/jsonx.h"
#include "protocol/constant/constant.h"
#include "vylog/vylog.h"

namespace pc::conversation_msg {
namespace {

// Rows read from the store for one page.
constexpr int kHistoryReadRows = 100;
// Page size used when a request's count is 0 or less; a positive count goes through as given.
constexpr int kHistoryDefaultCount = 20;

// Truncates to whole milliseconds. The steady clock keeps a measured time from jumping or going
// negative when the wall clock is set.
int64_t msSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// Takes the rows by value so that callers can move their list in. The count is in rows that
// chatLogHistoryVisible accepts, the rule by which countHistoryVisible decides whether a page is
// full, so both must keep using the same test.
std::vector<LocalChatLog> trimToWant(std::vector<LocalChatLog> rows, int count) {
  return protocol::constant::TrimHistoryToWant(
      std::move(rows), count, [](const LocalChatLog& r) { return chatLogHistoryVisible(&r); }, true);
}

// Takes the whole Result so that a failed read is logged too, with length 0 and its error text.
// The level is tested first because building the fields, the conversation ID among them, costs
// work on every page.
void logHistoryRowsRead(const Conversation& engine, const ccontext::ContextPtr& ctx, const historyPageArgs& page,
                        const Result<std::vector<LocalChatLog>>& rows, std::chrono::steady_clock::time_point start) {
  if (!vylog::LevelEnabled(vylog::Level::Debug)) return;
  vylog::Debug(ctx.get(), "db get messageList",
               {"cost time", msSince(start), "len", rows ? rows->size() : size_t{0}, "err",
                rows ? std::string() : errs::Text(rows.error()), "conversationID",
                engine.opaqueConvID(page.convType, page.convId)});
}

// The replaced newest-sequence read; the flag keeps the store's own read free of the lock.
std::atomic<bool> historyLocalMaxReplaced{false};
// Guards historyLocalMaxOverride. Readers test the flag first and take this lock only when a
// replacement has been set.
std::mutex historyLocalMaxMu;
HistoryLocalMaxRead historyLocalMaxOverride;

// Whether a stored private message is past its burn time, as the conversion to a host message
// finds it; `now` is read once, when first needed.
bool burntOut(int64_t sendTime, const std::string& attachedInfo, int64_t& now) {
  // An empty text or a JSON null carries no burn setting, so the parse is skipped and the message
  // counts as alive.
  if (attachedInfo.empty() || attachedInfo == "null") return false;
  sdk_struct::AttachedInfoElem info;
  // A text read only in part counts with what was read, as it does in the conversion.
  jsonx::Read(attachedInfo, info);
  if (!info.IsPrivateChat || info.BurnDuration <= 0) return false;
  // The caller starts with 0 and passes the same variable for each row, so a whole batch is judged
  // at one instant, and a batch without burning messages never asks for the server-adjusted time.
  if (now == 0) now = timeutil::GetAdjustedNowUnixMilli();
  // Send times are in milliseconds and the burn duration is in seconds; the 64-bit factor widens
  // the product before it is computed. Sent at 1000000 with a duration of 30, a message is still
  // alive at 1030000 and burnt from 1030001 on.
  return now > sendTime + int64_t{1000} * info.BurnDuration;
}

}  // namespace

// An empty function puts the store's own read back, because the flag then becomes false.
void SetHistoryLocalMaxRead(HistoryLocalMaxRead read) {
  std::lock_guard lock(historyLocalMaxMu);
  // The flag must be taken from `read` before the next line moves it away; a moved-from function
  // could no longer tell whether it was set.
  historyLocalMaxReplaced.store(static_cast<bool>(read));
  historyLocalMaxOverride = std::move(read);
}

namespace {

// Private messages past their burn time are dropped; `now` is read once, when first needed.
template <class Rows>
std::vector<sdk_struct::MsgStruct> unburntMsgStructs(Rows&& rows) {
  // Rows handed over are taken apart; rows only lent are copied from.
  using Row = std::conditional_t<std::is_lvalue_reference_v<Rows>, const LocalChatLog&, LocalChatLog&&>;
  std::vector<sdk_struct::MsgStruct> out;
  out.reserve(rows.size());
  // One clock reading serves the whole list, so two rows of one page are not judged at different
  // times.
  int64_t now = 0;
  for (auto& row : rows) {
    // The cast picks between lending the row and giving it up. After it, `row` must not be read
    // again, since a given-up row may have lost its strings to the message.
    sdk_struct::MsgStruct msg = converter::LocalChatLogToMsgStruct(static_cast<Row>(row));
    if (msg.AttachedInfoElem && msg.AttachedInfoElem->IsPrivateChat && msg.AttachedInfoElem->BurnDuration > 0) {
      if (now == 0) now = timeutil::GetAdjustedNowUnixMilli();
      // The same limit as in burntOut. The two must stay in step, or a history cursor could start
      // at a message that a page leaves out.
      if (now > msg.SendTime + int64_t{1000} * msg.AttachedInfoElem->BurnDuration) continue;
    }
    out.push_back(std::move(msg));
  }
  return out;
}

}  // namespace

// Leaves the caller's rows intact at the price of copying from them. The result may be shorter
// than the input, so positions in the two lists need not match.
std::vector<sdk_struct::MsgStruct> Conversation::LocalChatLog2MsgStruct(const std::vector<LocalChatLog>& rows) {
  return unburntMsgStructs(rows);
}

// For rows the caller no longer needs: their contents are taken over instead of copied.
std::vector<sdk_struct::MsgStruct> Conversation::LocalChatLog2MsgStruct(std::vector<LocalChatLog>&& rows) {
  return unburntMsgStructs(std::move(rows));
}

// Gives a page continued from a start message a remembered end sequence to be measured against,
// when none is held for this conversation, view type and direction. fetchMessagesWithGapCheck
// later moves that value outward page by page.
errs::Error Conversation::handleEndSeq(const ccontext::ContextPtr& ctx, const historyPageArgs& page,
                                       const LocalChatLog& start) {
  auto& memory = (page.newer ? messagePullReverseEndSeqMap_ : messagePullForwardEndSeqMap_);
  const std::string conversationID = opaqueConvID(page.convType, page.convId);
  // An entry left by an earlier page already marks how far this view has got, so the start message
  // must not overwrite it.
  if (memory.Load(conversationID, page.viewType).second) return nullptr;
  if (start.Seq != 0) {
    memory.Store(conversationID, page.viewType, start.Seq);
    return nullptr;
  }
  // A start message with sequence 0 has no number from the server yet, so the nearest valid server
  // message by send time, looked up in the page's direction, stands in for it.
  auto nearest = db_->GetLatestValidServerMessage(ctx.get(), page.convType, page.convId, start.SendTime, page.newer);
  if (!nearest) return nearest.error();
  // Finding none is not an error: the memory stays empty, and the first page that holds a sequence
  // fills it.
  if (!*nearest) {
    vylog::Debug(ctx.get(), "no valid server message",
                 {"conversationID", conversationID, "startTime", start.SendTime});
    return nullptr;
  }
  memory.Store(conversationID, page.viewType, (*nearest)->Seq);
  return nullptr;
}

Result<std::vector<LocalChatLog>> Conversation::readHistoryRows(const ccontext::ContextPtr& ctx,
                                                                const historyPageArgs& page, int limit) {
  const auto start = std::chrono::steady_clock::now();
  auto rows = db_->GetMessageList(ctx.get(), page.convType, page.convId, limit, page.startTime,
                                  page.startSeq, page.startClientMsgID, page.newer);
  logHistoryRowsRead(*this, ctx, page, rows, start);
  return rows;
}

// Used by the store-only page. Without a start message the request's own time and sequence place
// the page; with one, the store finds the place from the message ID and the page's startTime and
// startSeq are not used.
Result<std::vector<LocalChatLog>> Conversation::readLocalPageRows(const ccontext::ContextPtr& ctx,
                                                                  const historyPageArgs& page, int limit) {
  if (page.startClientMsgID.empty()) return readHistoryRows(ctx, page, limit);
  // The start message's place is read in the rows' own statement; only a page that comes back
  // empty asks whether the start message is stored at all, so that a missing one stays an error.
  const auto start = std::chrono::steady_clock::now();
  auto rows = db_->GetMessageListFromMessage(ctx.get(), page.convType, page.convId, limit, page.startClientMsgID,
                                             page.newer);
  logHistoryRowsRead(*this, ctx, page, rows, start);
  if (rows && rows->empty()) {
    auto stored = db_->GetMessage(ctx.get(), page.convType, page.convId, page.startClientMsgID);
    if (!stored) return std::unexpected(stored.error());
  }
  return rows;
}

// Reads a full window from the store, lets the three checks repair it in place, then records how
// far the page reached. Only a failed store read is returned as an error. The checks write their
// finding on the end straight into `result`, which is why it is passed through.
Result<std::vector<LocalChatLog>> Conversation::fetchMessagesWithGapCheck(
    const ccontext::ContextPtr& ctx, const historyPageArgs& page, GetAdvancedHistoryMessageListCallback* result) {
  auto rows = readHistoryRows(ctx, page, kHistoryReadRows);
  if (!rows) return std::unexpected(rows.error());
  std::vector<LocalChatLog> list = std::move(*rows);

  // A page is asked for on every scroll: the fields of its debug lines are built only when written.
  const bool debug = vylog::LevelEnabled(vylog::Level::Debug);
  auto t = std::chrono::steady_clock::now();
  // The sequence returned here is where the next check looks for a hole towards the previous page,
  // so the two calls cannot change places.
  const int64_t thisStartSeq = validateAndFillInternalGaps(ctx, page, &list, result);
  if (debug) {
    vylog::Debug(ctx.get(), "internal continuity check over", {"cost time", msSince(t), "thisStartSeq", thisStartSeq});
  }
  t = std::chrono::steady_clock::now();
  validateAndFillInterBlockGaps(ctx, thisStartSeq, page, &list, result);
  if (debug) vylog::Debug(ctx.get(), "between continuity check over", {"cost time", msSince(t)});
  t = std::chrono::steady_clock::now();
  validateAndFillEndBlockContinuity(ctx, page, &list, result);
  if (debug) vylog::Debug(ctx.get(), "end continuity check over", {"cost time", msSince(t)});

  // Finds the page's far end after the checks, so that pulled rows count too: the highest sequence
  // for a newer page, the lowest for an older one. Rows with sequence 0 are skipped, as 0 also
  // means "none found yet". An older page with 90, 0, 88, 89 gives 88.
  int64_t endSeq = 0;
  for (const auto& row : list) {
    if (debug && (row.Status == constant::MsgStatusHasDeleted || row.Status == constant::MsgStatusFiltered)) {
      vylog::Debug(ctx.get(), "this message has been deleted or exception message", {"msg", row.ClientMsgID});
    }
    if (row.Seq == 0) continue;
    if (endSeq == 0 || (page.newer ? row.Seq > endSeq : row.Seq < endSeq)) endSeq = row.Seq;
  }
  if (endSeq != 0) {
    const std::string conversationID = opaqueConvID(page.convType, page.convId);
    auto& memory = (page.newer ? messagePullReverseEndSeqMap_ : messagePullForwardEndSeqMap_);
    const auto [lastEndSeq, held] = memory.Load(conversationID, page.viewType);
    // The memory moves only away from the start. With 80 remembered for older pages, a page ending
    // at 70 stores 70, while one ending at 85 or again at 80 leaves 80 in place and is logged as a
    // warning.
    if (!held || (page.newer ? endSeq > lastEndSeq : endSeq < lastEndSeq)) {
      memory.Store(conversationID, page.viewType, endSeq);
      vylog::Debug(ctx.get(), "update the end sequence of the message",
                   {"lastEndSeq", lastEndSeq, "thisEndSeq", endSeq});
    } else {
      vylog::Warn(ctx.get(),
                  page.newer ? "The end sequence number of the message is less than the last end sequence number"
                             : "The end sequence number of the message is more than the last end sequence number",
                  nullptr, {"conversationID", conversationID, "value", endSeq, "lastEndSeq", lastEndSeq});
    }
  }
  // Cuts from the back, which is the far end in either direction, so the rows next to the start
  // point stay.
  if (list.size() > kHistoryMergeCap) list.resize(kHistoryMergeCap);
  return list;
}

// Shared body of the two public directions: settle the start point, fetch with gap checks, trim,
// overlay, convert, and order the page oldest first.
Result<GetAdvancedHistoryMessageListCallback> Conversation::getAdvancedHistoryMessageList(
    const ccontext::ContextPtr& ctx, const GetAdvancedHistoryMessageListParams& req, bool newer) {
  if (!db_) return std::unexpected(ErrDatabaseNotReady());
  const auto begin = std::chrono::steady_clock::now();
  GetAdvancedHistoryMessageListCallback result;
  const msgConvKey key = msgConvKeyOf(req.ConvType, req.ConvId);
  historyPageArgs page;
  page.convType = key.ConvType;
  page.convId = key.ConvId;
  page.newer = newer;
  page.viewType = req.ViewType;
  page.startTime = req.StartTime;
  page.startSeq = req.StartSeq;
  const std::string conversationID = opaqueConvID(page.convType, page.convId);
  // With a start message the stored row decides, and the time and sequence sent in the request are
  // overridden. A failed lookup of that message ends the request with its error.
  if (!req.StartClientMsgID.empty()) {
    auto start = db_->GetMessage(ctx.get(), page.convType, page.convId, req.StartClientMsgID);
    if (!start) return std::unexpected(start.error());
    page.startTime = start->SendTime;
    page.startSeq = start->Seq;
    page.startClientMsgID = req.StartClientMsgID;
    if (auto err = handleEndSeq(ctx, page, *start)) return std::unexpected(err);
  } else {
    // No start message means browsing starts afresh, so the remembered ends of both directions are
    // dropped for this view type; otherwise the new page would be measured against an old
    // position. Other view types keep theirs.
    messagePullForwardEndSeqMap_.Delete(conversationID, page.viewType);
    messagePullReverseEndSeqMap_.Delete(conversationID, page.viewType);
    // An older page with no position at all starts just above the newest known message. The cursor
    // is exclusive, so that message itself is still in the page. A request that brings its own
    // time or sequence is left as it is.
    if (!newer && page.startSeq == 0 && page.startTime == 0) {
      std::tie(page.startSeq, page.startTime) = raiseFirstPageExclusiveCursor(ctx, page.convType, page.convId, 0, 0);
    }
  }
  page.count = req.Count > 0 ? req.Count : kHistoryDefaultCount;
  const bool debug = vylog::LevelEnabled(vylog::Level::Debug);
  if (debug) {
    vylog::Debug(ctx.get(), "Assembly conversation parameters",
                 {"cost time", msSince(begin), "conversationID", conversationID, "startTime:", page.startTime,
                  "count:", page.count});
  }

  auto list = fetchMessagesWithGapCheck(ctx, page, &result);
  if (!list) return std::unexpected(list.error());
  auto t = std::chrono::steady_clock::now();
  std::vector<LocalChatLog> rows = trimToWant(std::move(*list), page.count);
  // The overlay works on stored rows, so it has to run before the conversion uses them up. Coming
  // after the trim, it only handles rows that stay.
  applySpecialStatusOverlay(ctx, page.convType, page.convId, &rows);
  if (debug) vylog::Debug(ctx.get(), "pull message", {"pull cost time", msSince(t)});
  t = std::chrono::steady_clock::now();
  // Burnt private messages drop out here, after the trim, so a page may hold fewer messages than
  // were asked for without being the last one. IsEnd is what tells the end, not the length.
  result.MessageList = LocalChatLog2MsgStruct(std::move(rows));
  if (debug) vylog::Debug(ctx.get(), "message convert and unmarshal", {"unmarshal cost time", msSince(t)});
  // An older page is held newest first up to this point and is turned round for the caller; a
  // newer page already runs oldest first.
  if (!newer) {
    t = std::chrono::steady_clock::now();
    sortHistoryOldestFirst(&result.MessageList);
    if (debug) vylog::Debug(ctx.get(), "sort", {"sort cost time", msSince(t)});
  }
  return result;
}

Result<GetAdvancedHistoryMessageListCallback> Conversation::GetAdvancedHistoryMessageList(
    const ccontext::ContextPtr& ctx, const GetAdvancedHistoryMessageListParams& req) {
  return getAdvancedHistoryMessageList(ctx, req, false);
}

Result<GetAdvancedHistoryMessageListCallback> Conversation::GetAdvancedHistoryMessageListReverse(
    const ccontext::ContextPtr& ctx, const GetAdvancedHistoryMessageListParams& req) {
  return getAdvancedHistoryMessageList(ctx, req, true);
}

// Answers from the store alone: no gap check, no server pull, and the remembered end sequences are
// neither read nor changed. Holes in the stored sequences therefore stay in the page as they are.
Result<GetAdvancedHistoryMessageListCallback> Conversation::GetLocalHistoryMessageList(
    const ccontext::ContextPtr& ctx, const GetAdvancedHistoryMessageListParams& req, bool newer) {
  if (!db_) return std::unexpected(ErrDatabaseNotReady());
  const msgConvKey key = msgConvKeyOf(req.ConvType, req.ConvId);
  historyPageArgs page;
  page.convType = key.ConvType;
  page.convId = key.ConvId;
  page.newer = newer;
  page.viewType = req.ViewType;
  page.count = req.Count > 0 ? req.Count : kHistoryDefaultCount;
  page.startTime = req.StartTime;
  page.startSeq = req.StartSeq;
  page.startClientMsgID = req.StartClientMsgID;
  if (page.startClientMsgID.empty() && !newer && page.startSeq == 0 && page.startTime == 0) {
    std::tie(page.startSeq, page.startTime) = raiseFirstPageExclusiveCursor(ctx, page.convType, page.convId, 0, 0);
  }
  // The page's rows and one more settle most pages: that row shows whether the page is the last.
  // Only when hidden rows leave the probe short of a page is the whole window read, so the page and
  // its end are always those of the full window.
  const int probe = page.count + 1;
  // For a count of 20 the probe reads 21 rows. With 15 back the store is exhausted; with 21 back,
  // all visible, the page is full and more follows. With 21 back but only 18 visible, the 100-row
  // window is read instead. A count of 99 or more goes straight to the window.
  Result<std::vector<LocalChatLog>> rows = std::vector<LocalChatLog>{};
  if (probe < kHistoryReadRows) rows = readLocalPageRows(ctx, page, probe);
  // A failed probe is not tried again, since `rows` is then false and its error is returned below.
  if (probe >= kHistoryReadRows ||
      (rows && rows->size() == static_cast<size_t>(probe) && countHistoryVisible(*rows) <= static_cast<size_t>(page.count))) {
    rows = readLocalPageRows(ctx, page, kHistoryReadRows);
  }
  if (!rows) return std::unexpected(rows.error());
  // Both numbers are taken before the rows are moved into the trim, because IsEnd depends on what
  // was read, not on what was kept.
  const size_t read = rows->size();
  const size_t visible = countHistoryVisible(*rows);
  std::vector<LocalChatLog> kept = trimToWant(std::move(*rows), page.count);
  applySpecialStatusOverlay(ctx, page.convType, page.convId, &kept);
  GetAdvancedHistoryMessageListCallback result;
  result.MessageList = LocalChatLog2MsgStruct(std::move(kept));
  if (!newer) sortHistoryOldestFirst(&result.MessageList);
  // It is the end only if the store ran out and nothing visible was cut off. A probe of 21 visible
  // rows for a count of 20 fails the second test. A full window of 100 rows with 12 visible fails
  // the first, as more rows may lie beyond it.
  result.IsEnd = read < static_cast<size_t>(kHistoryReadRows) && visible <= static_cast<size_t>(page.count);
  return result;
}

// Builds a page from a server pull without reading stored rows first; the pull also puts the
// messages into the store. An unusable argument or an absent database gives an empty page with
// IsEnd false, not an error, so callers must not read that as the end of the history.
Result<GetAdvancedHistoryMessageListCallback> Conversation::PullHistoryPageByCursor(const ccontext::ContextPtr& ctx,
                                                                                    int32_t convType,
                                                                                    const std::string& convId,
                                                                                    bool newer, int64_t startSeq,
                                                                                    int count) {
  GetAdvancedHistoryMessageListCallback result;
  const msgConvKey key = msgConvKeyOf(convType, convId);
  if (!db_ || key.ConvType <= 0 || key.ConvId.empty() || startSeq <= 0 || count <= 0) return result;
  historyPageArgs page;
  page.convType = key.ConvType;
  page.convId = key.ConvId;
  page.newer = newer;
  page.count = count;
  // Any non-zero start time: the pull goes out whatever the long connection's state.
  page.startTime = 1;
  page.startSeq = startSeq;
  // Starting from an empty list makes the pull ask for the full count and leaves `startSeq` as the
  // cursor in both directions. The cursor is exclusive: an older page from 50 begins at 49 at the
  // highest.
  std::vector<LocalChatLog> list;
  auto hasMore = fetchHistoryPageWantUi(ctx, page, &list);
  if (!hasMore) return std::unexpected(hasMore.error());
  std::vector<LocalChatLog> rows = trimToWant(std::move(list), count);
  applySpecialStatusOverlay(ctx, page.convType, page.convId, &rows);
  result.MessageList = LocalChatLog2MsgStruct(std::move(rows));
  if (!newer) sortHistoryOldestFirst(&result.MessageList);
  // Here the server's own answer decides the end, in contrast to the store-only page, which works
  // it out from row counts.
  result.IsEnd = !*hasMore;
  return result;
}

// Wanted for its side effect: the older page below the cursor is pulled and stored, and the
// messages built from it are discarded. When there is nothing to do it returns no error, the same
// as after a successful pull.
errs::Error Conversation::EnsureHistoryAnchorLocal(const ccontext::ContextPtr& ctx, int32_t convType,
                                                   const std::string& convId, int64_t cursorSeq, int count) {
  // The cursor is exclusive and sequences start at 1, so 2 is the lowest cursor with anything
  // below it.
  if (!db_ || convId.empty() || cursorSeq < 2 || count <= 0) return nullptr;
  auto page = PullHistoryPageByCursor(ctx, convType, convId, false, cursorSeq, count);
  return page ? nullptr : page.error();
}

// `seq` lets a caller that knows a newer sequence than the conversation row raise the cursor: with
// 120 given and 115 in the row, 120 is used. Without a database or a readable row, both row values
// count as 0.
std::pair<int64_t, int64_t> Conversation::HistoryFirstPageCursor(const ccontext::ContextPtr& ctx, int32_t convType,
                                                                 const std::string& convId, int64_t seq) {
  int64_t maxSeq = 0;
  int64_t lastSendTime = 0;
  if (db_) {
    const msgConvKey key = msgConvKeyOf(convType, convId);
    if (auto row = dbGetConversationByKey(ctx, key.ConvType, key.ConvId)) {
      maxSeq = row->MaxTSeq;
      lastSendTime = row->LastMsgSendTime;
    }
  }
  return historyFirstPageCursorOf(std::max(seq, maxSeq), lastSendTime);
}

// Raises each half on its own, so the result is never below what the caller passed, though
// sequence and time may come from different sources. A row cursor of (101, 5000) and a given (90,
// 6000) yield (101, 6000).
std::pair<int64_t, int64_t> Conversation::raiseFirstPageExclusiveCursor(const ccontext::ContextPtr& ctx,
                                                                        int32_t convType, const std::string& convId,
                                                                        int64_t seq, int64_t sendTime) {
  const auto [cursorSeq, cursorTime] = HistoryFirstPageCursor(ctx, convType, convId, 0);
  return {std::max(cursorSeq, seq), std::max(cursorTime, sendTime)};
}

int64_t Conversation::HistoryPullMinSeq(const ccontext::ContextPtr& ctx, int32_t convType,
                                        const std::string& convId) {
  // With no database the floor is 1, the lowest real sequence, which matches the default of
  // historyWatermark.
  if (!db_) return 1;
  const msgConvKey key = msgConvKeyOf(convType, convId);
  return getConversationMinSeq(ctx, key.ConvType, key.ConvId);
}

historyWatermark Conversation::HistoryWatermark(const ccontext::ContextPtr& ctx, int32_t convType,
                                                const std::string& convId) {
  historyWatermark out;
  if (!db_) {
    out.err = ErrDatabaseNotReady();
    return out;
  }
  const msgConvKey key = msgConvKeyOf(convType, convId);
  // A row that cannot be read leaves the defaults and is not reported in `err`, which speaks only
  // for the database and the read of the local maximum.
  if (auto row = dbGetConversationByKey(ctx, key.ConvType, key.ConvId)) {
    out.maxTSeq = row->MaxTSeq;
    out.lastSendTime = row->LastMsgSendTime;
    out.pullMinSeq = historyPullFloor(row->JoinTSeq, row->SelfClearTSeq, row->SysClearTSeq);
  }
  HistoryLocalMaxRead replaced;
  // The replacement is copied under the lock and called outside it, so a slow one holds nobody up
  // and one that calls SetHistoryLocalMaxRead does not deadlock.
  if (historyLocalMaxReplaced.load()) {
    std::lock_guard lock(historyLocalMaxMu);
    replaced = historyLocalMaxOverride;
  }
  // The copy can still be empty if the replacement was taken back between the flag test and the
  // lock; the store's read is used then.
  auto localMax = replaced ? replaced(ctx, key.ConvType, key.ConvId)
                           : db_->GetConversationNormalMsgSeq(ctx.get(), key.ConvType, key.ConvId);
  if (localMax) out.localMax = *localMax;
  else out.err = localMax.error();
  return out;
}

// The pointer leads into `stored`, so it is valid only as long as this record lives and its list
// is not changed.
const historyStoredAt* historyCursorRead::at(int64_t seq) const {
  if (seq < 1) return nullptr;
  for (const auto& m : stored) {
    if (m.seq == seq) return &m;
  }
  return nullptr;
}

// Gets the watermark and the candidate messages from one store call, so that they fit together,
// and falls back on the separate reads when that call cannot be made or fails.
historyCursorRead Conversation::HistoryCursorRead(const ccontext::ContextPtr& ctx, int32_t convType,
                                                  const std::string& convId, int64_t seq, int64_t belowSeq) {
  const msgConvKey key = msgConvKeyOf(convType, convId);
  historyCursorRead out;
  if (!db_ || !key.Valid()) {
    out.mark = HistoryWatermark(ctx, convType, convId);
    return out;
  }
  auto rows = db_->GetHistoryCursorRows(ctx.get(), key.ConvType, key.ConvId, seq, belowSeq);
  if (!rows) {
    // The separate reads keep what can still be read (the row's sequences beside a failed read of
    // the messages, with that read's error); no message is found then, as a failed lookup finds none.
    out.mark = HistoryWatermark(ctx, convType, convId);
    return out;
  }
  // An absent conversation row keeps the defaults, including a pull floor of 1, while the local
  // maximum below is still filled in.
  if (rows->convFound) {
    out.mark.maxTSeq = rows->maxTSeq;
    out.mark.lastSendTime = rows->lastSendTime;
    out.mark.pullMinSeq = historyPullFloor(rows->joinTSeq, rows->selfClearTSeq, rows->sysClearTSeq);
  }
  out.mark.localMax = rows->localMax;
  if (historyLocalMaxReplaced.load()) {
    HistoryLocalMaxRead replaced;
    {
      std::lock_guard lock(historyLocalMaxMu);
      replaced = historyLocalMaxOverride;
    }
    // A replacement overrides the maximum the store call returned. If it fails, the maximum
    // becomes 0 and the error is kept, as HistoryWatermark does; if it has just been taken back,
    // the store's value stands.
    if (replaced) {
      auto localMax = replaced(ctx, key.ConvType, key.ConvId);
      out.mark.localMax = localMax ? *localMax : 0;
      if (!localMax) out.mark.err = localMax.error();
    }
  }
  int64_t now = 0;
  for (auto& m : rows->messages) {
    if (burntOut(m.sendTime, m.attachedInfo, now)) continue;
    out.stored.push_back({m.seq, m.sendTime, std::move(m.clientMsgId)});
  }
  return out;
}

// Has three outcomes: an error when the lookup fails or cannot be made, an empty optional when the
// row is stored but past its burn time, and otherwise the message.
Result<std::optional<sdk_struct::MsgStruct>> Conversation::GetMsgStructBySeq(const ccontext::ContextPtr& ctx,
                                                                            int32_t convType,
                                                                            const std::string& convId, int64_t seq) {
  if (!db_ || seq <= 0) return std::unexpected(sdkerrs::ErrInternal()->WrapMsg("message lookup not ready"));
  const msgConvKey key = msgConvKeyOf(convType, convId);
  auto row = db_->GetMessageBySeq(ctx.get(), key.ConvType, key.ConvId, seq);
  if (!row) return std::unexpected(row.error());
  // Going through the list conversion applies the same burn rule as history pages do, which is the
  // one way this list can come back empty.
  auto msgs = LocalChatLog2MsgStruct({*row});
  if (msgs.empty()) return std::optional<sdk_struct::MsgStruct>{};
  return std::optional<sdk_struct::MsgStruct>{std::move(msgs.front())};
}

// Looks at the stored row only and applies no burn rule, so it can name a message for which
// GetMsgStructBySeq returns an empty optional.
Result<std::string> Conversation::GetClientMsgIDBySeq(const ccontext::ContextPtr& ctx, int32_t convType,
                                                      const std::string& convId, int64_t seq) {
  if (!db_) return std::unexpected(ErrDatabaseNotReady());
  const msgConvKey key = msgConvKeyOf(convType, convId);
  auto row = db_->GetMessageBySeq(ctx.get(), key.ConvType, key.ConvId, seq);
  if (!row) return std::unexpected(row.error());
  return row->ClientMsgID;
}

}  // namespace pc::conversation_msg
