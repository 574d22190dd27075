#include "export/api_impl/msg/history/order_cursor.h"

#include <optional>
#include <tuple>

#include "export/api_impl/msg/history/history_log.h"

namespace pc::api_impl::msg_history {
namespace {

using conversation_msg::seqPlus;

// The stored message with this sequence; none when it is missing or unreadable.
std::optional<sdk_struct::MsgStruct> storedAtSeq(const ccontext::ContextPtr& ctx, const HistoryEngine& engine,
                                                 int32_t convType, const std::string& convId, int64_t seq) {
  if (!engine || seq <= 0) return std::nullopt;
  auto found = engine->GetMsgStructBySeq(ctx, convType, convId, seq);
  if (!found || !*found) return std::nullopt;
  return std::move(**found);
}

}  // namespace

conversation_msg::historyWatermark orderWatermark(const ccontext::ContextPtr& ctx, const HistoryEngine& engine,
                                                  int32_t convType, const std::string& convId) {
  return engine ? engine->HistoryWatermark(ctx, convType, convId) : conversation_msg::historyWatermark{};
}

int64_t orderTip(const conversation_msg::historyWatermark& mark) { return mark.err ? 0 : mark.maxTSeq; }

int64_t orderMaxTSeq(const ccontext::ContextPtr& ctx, const HistoryEngine& engine, int32_t convType,
                     const std::string& convId) {
  return orderTip(orderWatermark(ctx, engine, convType, convId));
}

OrderCursor resolveOlderExclusiveCursor(const ccontext::ContextPtr& ctx, const HistoryEngine& engine,
                                        int32_t convType, const std::string& convId, int64_t lastSeq) {
  OrderCursor cursor;
  if (engine) cursor.mark = engine->HistoryWatermark(ctx, convType, convId);
  const int64_t maxTSeq = cursor.mark && !cursor.mark->err ? cursor.mark->maxTSeq : 0;
  // Only a first page and a cursor without stored messages at or below it need the newest message.
  const auto newestSendTime = [&]() -> int64_t {
    if (maxTSeq <= 0) return 0;
    auto newest = storedAtSeq(ctx, engine, convType, convId, maxTSeq);
    return newest ? newest->SendTime : 0;
  };
  if (lastSeq <= 0 || (maxTSeq > 0 && lastSeq == seqPlus(maxTSeq, 1))) {
    int64_t firstSeq = maxTSeq > 0 ? seqPlus(maxTSeq, 1) : 0;
    int64_t firstTime = 0;
    if (cursor.mark) {
      std::tie(firstSeq, firstTime) = conversation_msg::historyFirstPageCursorOf(cursor.mark->maxTSeq, cursor.mark->lastSendTime);
    }
    // The row's last send time may lag behind the newest stored message.
    const int64_t newest = newestSendTime();
    if (newest > 0 && firstTime < seqPlus(newest, 1)) firstTime = seqPlus(newest, 1);
    cursor.startSeq = lastSeq > 0 ? lastSeq : firstSeq;
    cursor.startTime = firstTime;
    cursor.tip = maxTSeq;
    return cursor;
  }
  cursor.startSeq = lastSeq;
  if (auto at = storedAtSeq(ctx, engine, convType, convId, lastSeq)) {
    cursor.startTime = at->SendTime;
    cursor.startClientMsgID = at->ClientMsgID;
  } else if (auto below = storedAtSeq(ctx, engine, convType, convId, lastSeq - 1)) {
    // The store orders by send time first: the newest message's time would start the page at the
    // top of the conversation. Just after the message below the cursor the page starts at it.
    cursor.startTime = seqPlus(below->SendTime, 1);
  } else {
    cursor.startTime = newestSendTime();
  }
  return cursor;
}

OrderCursor resolveNewerExclusiveCursor(const ccontext::ContextPtr& ctx, const HistoryEngine& engine,
                                        int32_t convType, const std::string& convId, int64_t lastSeq) {
  OrderCursor cursor;
  if (lastSeq <= 0) return cursor;
  cursor.startSeq = lastSeq;
  if (auto at = storedAtSeq(ctx, engine, convType, convId, lastSeq)) {
    cursor.startTime = at->SendTime;
    cursor.startClientMsgID = at->ClientMsgID;
  }
  return cursor;
}

errs::Error ensureOrderMidAnchorLocal(core::CoreInstance& inst, const ccontext::ContextPtr& ctx, std::string_view tId,
                                      const HistoryEngine& engine, int32_t convType, const std::string& convId,
                                      int64_t anchor, int want) {
  if (!engine || anchor <= 0 || storedAtSeq(ctx, engine, convType, convId, anchor)) return nullptr;
  inst.LogI(tId, kHistoryLogModule, "orderMid ensureAnchor begin convId=%s anchor=%d wantUi=%d", convId, anchor, want);
  if (auto err = engine->EnsureHistoryAnchorLocal(ctx, convType, convId, seqPlus(anchor, 1), want)) return err;
  if (auto at = storedAtSeq(ctx, engine, convType, convId, anchor)) {
    inst.LogI(tId, kHistoryLogModule, "orderMid ensureAnchor ok anchor=%d sendTime=%d", anchor, at->SendTime);
  } else {
    inst.LogI(tId, kHistoryLogModule, "orderMid ensureAnchor done but anchor still missing anchor=%d", anchor);
  }
  return nullptr;
}

}  // namespace pc::api_impl::msg_history
