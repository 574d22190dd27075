// The host's cursor turned into the engine's exclusive start point: a server sequence, the send
// time and client message id of the stored message at it, and the sequence a first page must reach.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "export/api_impl/core/instance/core_instance.h"
#include "export/api_impl/msg/history/history_page_load.h"

namespace pc::api_impl::msg_history {

struct OrderCursor {
  int64_t startSeq = 0;
  int64_t startTime = 0;
  std::string startClientMsgID;
  int64_t tip = 0;  // the newest known sequence for a first older page; else 0
  // The conversation's sequences as the cursor read them, for the page that follows it.
  std::optional<conversation_msg::historyWatermark> mark;
  const conversation_msg::historyWatermark* knownMark() const { return mark ? &*mark : nullptr; }
};

// The conversation's newest known sequence; 0 on a read error or without an engine.
int64_t orderMaxTSeq(const ccontext::ContextPtr& ctx, const HistoryEngine& engine, int32_t convType,
                     const std::string& convId);
// The watermark orderMaxTSeq reads (all zero without an engine), and the tip it gives.
conversation_msg::historyWatermark orderWatermark(const ccontext::ContextPtr& ctx, const HistoryEngine& engine,
                                                  int32_t convType, const std::string& convId);
int64_t orderTip(const conversation_msg::historyWatermark& mark);

// The conversation's watermark and the stored messages at `seq`, just below it and at the newest
// known sequence, in one engine read; none without an engine.
std::optional<conversation_msg::historyCursorRead> readOrderCursor(const ccontext::ContextPtr& ctx,
                                                                   const HistoryEngine& engine, int32_t convType,
                                                                   const std::string& convId, int64_t seq);
// The two cursors below, from a read of their last sequence (none without an engine).
OrderCursor olderCursorFrom(const conversation_msg::historyCursorRead* read, int64_t lastSeq);
OrderCursor newerCursorFrom(const conversation_msg::historyCursorRead* read, int64_t lastSeq);

// Older pages. A cursor of 0 or below, or one just above the newest known sequence, asks for the
// first page, which must hold the newest message.
OrderCursor resolveOlderExclusiveCursor(const ccontext::ContextPtr& ctx, const HistoryEngine& engine,
                                        int32_t convType, const std::string& convId, int64_t lastSeq);
// Newer pages: from the stored message at the cursor when there is one; the watermark read with it
// gives the page's tip.
OrderCursor resolveNewerExclusiveCursor(const ccontext::ContextPtr& ctx, const HistoryEngine& engine,
                                        int32_t convType, const std::string& convId, int64_t lastSeq);

// Makes sure the anchor of a window is stored: one pull of `want` messages up to and including it
// when it is missing (`anchorStored` false; `pulled` then set). The pull's failure is returned.
errs::Error ensureOrderMidAnchorLocal(core::CoreInstance& inst, const ccontext::ContextPtr& ctx, std::string_view tId,
                                      const HistoryEngine& engine, int32_t convType, const std::string& convId,
                                      int64_t anchor, int want, bool anchorStored, bool* pulled = nullptr);

}  // namespace pc::api_impl::msg_history
