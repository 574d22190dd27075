// The three sequence checks of a history page (inside the page, between this page and the previous
// one of the same view, at the page's far end) and the conversation bounds and local probes they
// read. A check that finds a hole pulls one page; the page goes on from what the store holds when
// that fails.
#include <algorithm>
#include <functional>

#include "internal/conversation_msg/conversation.h"
#include "internal/conversation_msg/conv_key.h"
#include "internal/conversation_msg/history_page.h"
#include "pkg/ccontext/notify_space.h"
#include "vylog/vylog.h"

namespace pc::conversation_msg {
namespace {

// Finds holes in the message sequence of a history page and fills them with a pull from the
// server. The internal check looks between the page's lowest and highest sequence, the inter-block
// check compares the page's start with the remembered end of the previous page, and the end check
// compares its far edge with the conversation's bounds. Each works on the caller's list and result
// and goes through pullForCheck, which merges what it gets into the list and may mark the end. The
// remembered ends are kept apart by direction, conversation and view type.
cache::ConversationSeqContextCache& endSeqMemory(Conversation& engine, bool newer) {
  return newer ? engine.messagePullReverseEndSeqMap() : engine.messagePullForwardEndSeqMap();
}

}  // namespace

int64_t Conversation::getConversationMaxSeq(const ccontext::ContextPtr& ctx, int32_t convType,
                                            const std::string& convId) {
  auto row = dbGetConversationByKey(ctx, convType, convId);
  // A stored 0 counts as unknown and falls through to the recorder without a warning; only a
  // failed row lookup is logged.
  if (row && row->MaxTSeq != 0) return row->MaxTSeq;
  if (!row) {
    vylog::Warn(ctx.get(), "Failed to get conversation", row.error(), {"convType", convType, "convId", convId});
  }
  return maxSeqRecorder_.Get(opaqueConvID(convType, convId));
}

// Takes the conversation from the messages themselves and answers 0 when they yield no valid key.
// Otherwise it follows the same order as getConversationMaxSeq, row first and then recorder, but
// logs nothing.
int64_t Conversation::pushedConversationMaxSeq(const ccontext::ContextPtr& ctx,
                                               const std::vector<protocol::sdkws::MsgData>& msgs) const {
  const msgConvKey key = msgConvKeyFromMsgList(msgs, loginUserID_);
  if (!key.Valid()) return 0;
  // The binding has to be a named local: a temporary would be destroyed at the end of this
  // statement, before the row is looked up.
  const ccontext::NotifySpaceBinding binding(ccontext::BoundSpaceId(ctx.get()));
  auto row = dbGetConversationByKey(ctx, key.ConvType, key.ConvId);
  if (row && row->MaxTSeq != 0) return row->MaxTSeq;
  return maxSeqRecorder_.Get(opaqueConvID(key.ConvType, key.ConvId));
}

int64_t Conversation::getConversationMinSeq(const ccontext::ContextPtr& ctx, int32_t convType,
                                            const std::string& convId) {
  auto row = dbGetConversationByKey(ctx, convType, convId);
  // Without a row the floor is 1, the first sequence, so a failed lookup hides nothing from the
  // pull.
  return row ? historyPullFloor(row->JoinTSeq, row->SelfClearTSeq, row->SysClearTSeq) : 1;
}

bool Conversation::hasLocalMsgBeforeSeq(const ccontext::ContextPtr& ctx, int32_t convType, const std::string& convId,
                                        int64_t seq) {
  // With a sequence of 1 or less, including the 0 of a page without sequences, there is nothing
  // earlier to look for.
  if (!db_ || seq <= 1 || convType <= 0 || convId.empty()) return false;
  // The list query starts from a position made of send time, sequence and client id, so the
  // message at this sequence has to be stored. If it is not, the answer is no, even if older rows
  // exist.
  auto at = db_->GetMessageBySeq(ctx.get(), convType, convId, seq);
  if (!at) return false;
  // One row is enough to prove that something older is stored.
  auto older = db_->GetMessageList(ctx.get(), convType, convId, 1, at->SendTime, at->Seq, at->ClientMsgID, false);
  return older && older->size() == 1;
}

bool Conversation::localHasOlderThanPage(const ccontext::ContextPtr& ctx, int32_t convType,
                                         const std::string& convId, bool newer,
                                         const std::vector<LocalChatLog>& list) {
  if (newer) return false;
  return hasLocalMsgBeforeSeq(ctx, convType, convId, getMaxAndMinHaveSeqList(list).minSeq);
}

bool Conversation::shouldFetchNewerHistoryGap(const ccontext::ContextPtr& ctx, int32_t convType,
                                              const std::string& convId, const std::vector<LocalChatLog>& list) {
  if (!msgConvKeyOf(convType, convId).Valid() || !db_) return false;
  const int64_t pageMax = getMaxAndMinHaveSeqList(list).maxSeq;
  if (pageMax <= 0) return false;
  const int64_t serverMax = getConversationMaxSeq(ctx, convType, convId);
  if (serverMax <= 0 || serverMax <= pageMax) return false;
  auto localMax = db_->GetConversationNormalMsgSeq(ctx.get(), convType, convId);
  // The store must have nothing past the page either. With a page maximum of 50 and a server
  // maximum of 60, a local maximum of 50 asks for a pull, while 55 does not, as newer rows are
  // already here.
  return localMax && *localMax <= pageMax;
}

// ---- the pull of a check ----

namespace {

// One pull for a hole a check found. After a successful pull (and the end check's second look at
// the merged list, `rejudge`) the page is at its end when the server has no more and no stored row
// lies beyond the merged list.
void pullForCheck(Conversation& engine, const ccontext::ContextPtr& ctx, const historyPageArgs& page,
                  std::vector<LocalChatLog>* list, GetAdvancedHistoryMessageListCallback* result,
                  const std::function<void()>& rejudge = {}, const historyCursor* cursor = nullptr) {
  auto hasMore = engine.fetchHistoryPageWantUi(ctx, page, list, cursor);
  if (!hasMore) {
    vylog::Warn(ctx.get(), "history wantUi pull failed", hasMore.error());
    // A failed pull skips the second look and leaves the end mark as it was, so an error is never
    // taken for the end of the history.
    return;
  }
  // Runs before the end test because it can itself write the end mark, even back to false; the
  // test below has the last word.
  if (rejudge) rejudge();
  // For a newer page the local probe is always false, so the server's answer alone decides.
  if (!*hasMore && !engine.localHasOlderThanPage(ctx, page.convType, page.convId, page.newer, *list)) {
    result->IsEnd = true;
  }
}

}  // namespace

// ---- algorithm 1: inside the page ----

int64_t Conversation::validateAndFillInternalGaps(const ccontext::ContextPtr& ctx, const historyPageArgs& page,
                                                  std::vector<LocalChatLog>* list,
                                                  GetAdvancedHistoryMessageListCallback* result) {
  const seqSummary summary = getMaxAndMinHaveSeqList(*list);
  // Every page passes here: the fields of these debug lines (the page's sequences) are built only
  // when they are written.
  const bool debug = vylog::LevelEnabled(vylog::Level::Debug);
  if (debug) {
    vylog::Debug(ctx.get(), "getMaxAndMinHaveSeqList is:",
                 {"maxSeq", summary.maxSeq, "minSeq", summary.minSeq, "haveSeqList", summary.haveSeqList});
  }
  // A 0 on either side means the page has no sequence range to examine, for example when its
  // messages carry no sequence yet.
  if (summary.maxSeq != 0 && summary.minSeq != 0) {
    // With sequences 5, 6 and 9 in the page, the range is 5 to 9 and 7 and 8 are lost.
    const lostSeqList lost =
        getLostSeqListWithLimitLength(summary.minSeq, summary.maxSeq, summary.haveSeqList, page.newer);
    if (debug) {
      vylog::Debug(ctx.get(), "get lost seqList is :",
                   {"maxSeq", summary.maxSeq, "minSeq", summary.minSeq, "lostSeqList", lost.kept, "length:",
                    lost.count});
    }
    if (!lost.empty()) {
      vylog::Debug(ctx.get(), "messageBlocksInternalContinuityCheck", {"lostSeqList", lost.kept});
      pullForCheck(*this, ctx, page, list, result);
    }
  }
  // The page's near edge: for sequences 41 to 50 an older page starts at 50 and a newer one at 41.
  // The summary dates from before the pull, so merged rows do not shift it.
  return page.newer ? summary.minSeq : summary.maxSeq;
}

// ---- algorithm 2: between this page and the previous one ----

void Conversation::validateAndFillInterBlockGaps(const ccontext::ContextPtr& ctx, int64_t thisStartSeq,
                                                 const historyPageArgs& page, std::vector<LocalChatLog>* list,
                                                 GetAdvancedHistoryMessageListCallback* result) {
  const std::string conversationID = opaqueConvID(page.convType, page.convId);
  const int64_t lastEndSeq = endSeqMemory(*this, page.newer).Load(conversationID, page.viewType).first;
  // No end is remembered for this view, so there is no previous page to join up with.
  if (lastEndSeq == 0) return;
  // The page should start right past the previous page's far end.
  const int64_t expected = seqPlus(lastEndSeq, page.newer ? 1 : -1);
  if (thisStartSeq == expected) return;
  // Older page: a last end of 40 expects 39, so a start of 35 leaves 36 to 39 to fill. Newer page:
  // a last end of 40 expects 41, so a start of 45 leaves 41 to 44. Overlapping pages turn the
  // bounds around, which leaves no sequence between them.
  const int64_t from = page.newer ? expected : seqPlus(thisStartSeq, 1);
  const int64_t to = page.newer ? seqPlus(thisStartSeq, -1) : expected;
  vylog::Debug(ctx.get(), "get lost LastMinSeq is :",
               {"lastEndSeq", lastEndSeq, "thisStartSeq", thisStartSeq, "startSeq", from, "endSeq", to});
  const lostSeqList lost = getLostSeqListWithLimitLength(from, to, {}, page.newer);
  vylog::Debug(ctx.get(), "get lost lostSeqList is :", {"lostSeqList", lost.kept, "length:", lost.count});
  if (lost.empty()) return;
  vylog::Debug(ctx.get(), "messageBlocksBetweenContinuityCheck");
  // The hole lies outside the page, so this pull gets a cursor of its own; the other two checks
  // pass none.
  const historyCursor cursor = historyBetweenPagesCursor(page, *list);
  pullForCheck(*this, ctx, page, list, result, {}, &cursor);
}

// ---- algorithm 3: the page's far end ----

endBlockVerdict Conversation::checkEndBlock(const ccontext::ContextPtr& ctx, int32_t convType,
                                            const std::string& convId, bool newer, int viewType, int count,
                                            const std::vector<LocalChatLog>& list,
                                            GetAdvancedHistoryMessageListCallback* result) {
  endBlockVerdict verdict;
  // Comes before the fullness test because even a full older page needs a pull when the server is
  // ahead of both the page and the store.
  if (!newer && shouldFetchNewerHistoryGap(ctx, convType, convId, list)) {
    verdict.pull = true;
    return verdict;
  }
  // The clamp matters because a negative count cast to size_t would become huge and no page would
  // ever be full. Reaching the merge cap also stops the check, however few messages are visible.
  if (countHistoryVisible(list) >= static_cast<size_t>(std::max(count, 0)) || list.size() >= kHistoryMergeCap) {
    result->IsEnd = false;
    return verdict;
  }
  const std::string conversationID = opaqueConvID(convType, convId);
  const seqSummary summary = getMaxAndMinHaveSeqList(list);
  if (!newer) {
    const int64_t floor = getConversationMinSeq(ctx, convType, convId);
    const int64_t minSeq = summary.minSeq;
    vylog::Debug(ctx.get(), "validateAndFillEndBlockContinuity",
                 {"minSeq", minSeq, "conversationID", conversationID, "userCanPullMinSeq", floor});
    if (minSeq != 0 && floor < minSeq) {
      // With a floor of 10 and a lowest sequence of 25, the range to look for is 10 to 24.
      verdict.lost = getLostSeqListWithLimitLength(floor, seqPlus(minSeq, -1), {}, false);
      vylog::Debug(ctx.get(), "validateAndFillEndBlockContinuity",
                   {"lastMinSeq", messagePullForwardEndSeqMap_.Load(conversationID, viewType).first, "lostSeqList",
                    verdict.lost.kept, "length:", verdict.lost.count});
      verdict.pull = true;
    } else if (minSeq != 0) {
      // The page already reaches the floor, so the server has nothing older to give; only an older
      // stored row keeps the history open.
      if (!hasLocalMsgBeforeSeq(ctx, convType, convId, minSeq)) result->IsEnd = true;
    } else {
      // No message of the page has a sequence, so the whole range from the floor to the server's
      // maximum is in question. Without a known maximum there is nothing to pull and the page is
      // the end.
      const int64_t serverMax = getConversationMaxSeq(ctx, convType, convId);
      if (serverMax > 0) {
        verdict.lost = getLostSeqListWithLimitLength(floor, serverMax, {}, false);
        verdict.pull = !verdict.lost.empty();
      } else {
        result->IsEnd = true;
      }
    }
    return verdict;
  }
  const int64_t serverMax = getConversationMaxSeq(ctx, convType, convId);
  const int64_t maxSeq = summary.maxSeq;
  vylog::Debug(ctx.get(), "validateAndFillEndBlockContinuity",
               {"maxSeq", maxSeq, "conversationID", conversationID, "currentMaxSeq", serverMax});
  // A newer page without sequences starts its range at 1, not at the conversation's floor.
  if (maxSeq == 0 && serverMax > 0) {
    verdict.lost = getLostSeqListWithLimitLength(1, serverMax, {}, true);
    verdict.pull = true;
  } else if (maxSeq > 0 && maxSeq < serverMax) {
    // A page ending at 50 with a server maximum of 60 is missing 51 to 60.
    verdict.lost = getLostSeqListWithLimitLength(seqPlus(maxSeq, 1), serverMax, {}, true);
    vylog::Debug(ctx.get(), "validateAndFillEndBlockContinuity",
                 {"lastEndSeq", messagePullReverseEndSeqMap_.Load(conversationID, viewType).first, "lostSeqList",
                  verdict.lost.kept, "length:", verdict.lost.count});
    verdict.pull = true;
  } else {
    // Reached when the page is level with or past the known maximum, or when neither side has a
    // sequence.
    result->IsEnd = true;
  }
  return verdict;
}

void Conversation::validateAndFillEndBlockContinuity(const ccontext::ContextPtr& ctx, const historyPageArgs& page,
                                                     std::vector<LocalChatLog>* list,
                                                     GetAdvancedHistoryMessageListCallback* result) {
  const endBlockVerdict verdict =
      checkEndBlock(ctx, page.convType, page.convId, page.newer, page.viewType, page.count, *list, result);
  // Without a pull, the end mark that checkEndBlock has just set or left alone stands as the
  // result.
  if (!verdict.pull) return;
  // The merged list is judged again only for where the page ends; it pulls no second time.
  pullForCheck(*this, ctx, page, list, result, [&] {
    (void)checkEndBlock(ctx, page.convType, page.convId, page.newer, page.viewType, page.count, *list, result);
  });
}

}  // namespace pc::conversation_msg
