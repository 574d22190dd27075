/*
 * Turns the host's last sequence into the place where the store starts a page: a sequence, a send
 * time and, if the message is stored, its client id. One engine read supplies the watermark and
 * the messages around the sequence; the older and newer builders work on that read alone, so a
 * caller can reuse it for both directions. The anchor step pulls a missing anchor message into the
 * store, after which a cursor has to be read again. A missing engine gives cursors without a
 * watermark.
 */
#include "export/api_impl/msg/history/order_cursor.h"

#include <optional>
#include <tuple>

#include "export/api_impl/msg/history/history_log.h"

namespace pc::api_impl::msg_history {

using conversation_msg::seqPlus;

conversation_msg::historyWatermark orderWatermark(const ccontext::ContextPtr& ctx, const HistoryEngine& engine,
                                                  int32_t convType, const std::string& convId) {
  return engine ? engine->HistoryWatermark(ctx, convType, convId) : conversation_msg::historyWatermark{};
}

// A failed read counts as an unknown tip, 0, which callers do not take as a sign of newer
// messages.
int64_t orderTip(const conversation_msg::historyWatermark& mark) { return mark.err ? 0 : mark.maxTSeq; }

int64_t orderMaxTSeq(const ccontext::ContextPtr& ctx, const HistoryEngine& engine, int32_t convType,
                     const std::string& convId) {
  return orderTip(orderWatermark(ctx, engine, convType, convId));
}

std::optional<conversation_msg::historyCursorRead> readOrderCursor(const ccontext::ContextPtr& ctx,
                                                                   const HistoryEngine& engine, int32_t convType,
                                                                   const std::string& convId, int64_t seq) {
  if (!engine) return std::nullopt;
  // Reads the message below the sequence as well, for the older cursor's fallback: 51 also reads
  // 50. At 1 or less there is none below, so 0 is passed.
  return engine->HistoryCursorRead(ctx, convType, convId, seq, seq > 1 ? seq - 1 : 0);
}

OrderCursor olderCursorFrom(const conversation_msg::historyCursorRead* read, int64_t lastSeq) {
  OrderCursor cursor;
  if (read) cursor.mark = read->mark;
  const int64_t maxTSeq = cursor.mark && !cursor.mark->err ? cursor.mark->maxTSeq : 0;
  const auto storedAt = [&](int64_t seq) { return read ? read->at(seq) : nullptr; };
  // Only a first page and a cursor without stored messages at or below it need the newest message.
  const auto newestSendTime = [&]() -> int64_t {
    const auto* newest = maxTSeq > 0 ? storedAt(maxTSeq) : nullptr;
    return newest ? newest->sendTime : 0;
  };
  // No cursor, or one just above the newest message, both mean the first page: with newest 120,
  // lastSeq 0 and 121 lead here.
  if (lastSeq <= 0 || (maxTSeq > 0 && lastSeq == seqPlus(maxTSeq, 1))) {
    int64_t firstSeq = maxTSeq > 0 ? seqPlus(maxTSeq, 1) : 0;
    int64_t firstTime = 0;
    if (cursor.mark) {
      std::tie(firstSeq, firstTime) = conversation_msg::historyFirstPageCursorOf(cursor.mark->maxTSeq, cursor.mark->lastSendTime);
    }
    // The row's last send time may lag behind the newest stored message.
    const int64_t newest = newestSendTime();
    // The start time is moved past the newest message so that the page does not miss it: a row
    // time of 1000 with the newest message sent at 1500 becomes 1501.
    if (newest > 0 && firstTime < seqPlus(newest, 1)) firstTime = seqPlus(newest, 1);
    cursor.startSeq = lastSeq > 0 ? lastSeq : firstSeq;
    cursor.startTime = firstTime;
    // Set in this branch alone; an older page further back need not reach the newest message.
    cursor.tip = maxTSeq;
    return cursor;
  }
  cursor.startSeq = lastSeq;
  // With the cursor's message stored, its own send time and client id mark the exact place.
  if (const auto* at = storedAt(lastSeq)) {
    cursor.startTime = at->sendTime;
    cursor.startClientMsgID = at->clientMsgID;
  } else if (const auto* below = storedAt(lastSeq - 1)) {
    // The store orders by send time first: the newest message's time would start the page at the
    // top of the conversation. Just after the message below the cursor the page starts at it.
    cursor.startTime = seqPlus(below->sendTime, 1);
  } else {
    // Neither neighbour is stored, so the newest message's time is the fallback, or 0 if that is
    // unknown too.
    cursor.startTime = newestSendTime();
  }
  return cursor;
}

OrderCursor newerCursorFrom(const conversation_msg::historyCursorRead* read, int64_t lastSeq) {
  OrderCursor cursor;
  if (read) cursor.mark = read->mark;
  // Without a positive cursor only the watermark is filled in, and the start fields keep their
  // defaults.
  if (lastSeq <= 0) return cursor;
  cursor.startSeq = lastSeq;
  // If the cursor's message is not stored, the sequence alone marks the start.
  if (const auto* at = read ? read->at(lastSeq) : nullptr) {
    cursor.startTime = at->sendTime;
    cursor.startClientMsgID = at->clientMsgID;
  }
  return cursor;
}

OrderCursor resolveOlderExclusiveCursor(const ccontext::ContextPtr& ctx, const HistoryEngine& engine,
                                        int32_t convType, const std::string& convId, int64_t lastSeq) {
  const auto read = readOrderCursor(ctx, engine, convType, convId, lastSeq);
  return olderCursorFrom(read ? &*read : nullptr, lastSeq);
}

OrderCursor resolveNewerExclusiveCursor(const ccontext::ContextPtr& ctx, const HistoryEngine& engine,
                                        int32_t convType, const std::string& convId, int64_t lastSeq) {
  const auto read = readOrderCursor(ctx, engine, convType, convId, lastSeq);
  return newerCursorFrom(read ? &*read : nullptr, lastSeq);
}

errs::Error ensureOrderMidAnchorLocal(core::CoreInstance& inst, const ccontext::ContextPtr& ctx, std::string_view tId,
                                      const HistoryEngine& engine, int32_t convType, const std::string& convId,
                                      int64_t anchor, int want, bool anchorStored, bool* pulled) {
  // With nothing to do, pulled is left untouched, so the caller must set it to false beforehand.
  if (!engine || anchor <= 0 || anchorStored) return nullptr;
  inst.LogI(tId, kHistoryLogModule, "orderMid ensureAnchor begin convId=%s anchor=%d wantUi=%d", convId, anchor, want);
  if (pulled) *pulled = true;
  // Passes the sequence above the anchor, 51 for anchor 50, the same one the older half of the
  // window uses as its cursor.
  if (auto err = engine->EnsureHistoryAnchorLocal(ctx, convType, convId, seqPlus(anchor, 1), want)) return err;
  // Read back only for the log: an anchor still missing after the pull is not an error, and the
  // window is then cut around its sequence.
  const auto read = engine->HistoryCursorRead(ctx, convType, convId, anchor, 0);
  if (const auto* at = read.at(anchor)) {
    inst.LogI(tId, kHistoryLogModule, "orderMid ensureAnchor ok anchor=%d sendTime=%d", anchor, at->sendTime);
  } else {
    inst.LogI(tId, kHistoryLogModule, "orderMid ensureAnchor done but anchor still missing anchor=%d", anchor);
  }
  return nullptr;
}

}  // namespace pc::api_impl::msg_history
