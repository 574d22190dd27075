/*
 * Serves one page of a conversation's history, from the local store or after a remote pull.
 * loadOrderHistoryPage asks in a fixed order: forced remote, forced local, the pull floor, the
 * newest known sequence, and last the local page itself; the first that decides returns. Roads
 * that pull share remoteThenFresh, which pulls, reads the store again and merges both pages.
 */
#include "export/api_impl/msg/history/history_page_load.h"

#include <vector>

#include "export/api_impl/msg/history/history_log.h"

namespace pc::api_impl::msg_history {
namespace {

constexpr int kDefaultPullCount = 20;

PageResult readLocal(const ccontext::ContextPtr& ctx, const HistoryEngine& engine, const HistoryRequest& req,
                     bool newer) {
  return engine->GetLocalHistoryMessageList(ctx, req, newer);
}

// The pull, then the page read again from the store, then the better of the two.
PageResult remoteThenFreshLocal(core::CoreInstance& inst, const ccontext::ContextPtr& ctx, std::string_view tId,
                                const HistoryEngine& engine, const HistoryRequest& req, bool newer) {
  auto remote = loadRemoteHistory(inst, ctx, tId, engine, req, newer);
  if (!remote) return remote;
  auto fresh = readLocal(ctx, engine, req, newer);
  if (!fresh) return fresh;
  return mergeLocalHistoryAfterRemote(&*fresh, &*remote, req.StartSeq, newer);
}

}  // namespace

PageResult loadRemoteHistory(core::CoreInstance& inst, const ccontext::ContextPtr& ctx, std::string_view tId,
                             const HistoryEngine& engine, const HistoryRequest& req, bool newer) {
  // Without a cursor there is nothing to pull from, so a StartSeq of 0 goes straight to the local
  // read.
  if (req.StartSeq > 0) {
    // The default applies to the pull only; the local read below gets the request unchanged.
    const int count = req.Count > 0 ? req.Count : kDefaultPullCount;
    auto pulled = engine->PullHistoryPageByCursor(ctx, req.ConvType, req.ConvId, newer, req.StartSeq, count);
    // A failed pull is logged and an empty one passed over; both end in the local read, so an
    // error from this function comes from that read.
    if (!pulled) {
      inst.LogW(tId, kHistoryLogModule, "loadRemoteHistory pullByCursor failed convId=%s startSeq=%d reverse=%v err=%v",
                req.ConvId, req.StartSeq, newer, errs::Text(pulled.error()));
    } else if (!pulled->MessageList.empty()) {
      return pulled;
    }
  }
  return readLocal(ctx, engine, req, newer);
}

PageResult loadOrderHistoryPage(core::CoreInstance& inst, const ccontext::ContextPtr& ctx, std::string_view tId,
                                const HistoryEngine& engine, bool forceLocal, bool forceRemote, bool newer,
                                int64_t tip, const HistoryRequest& req,
                                const conversation_msg::historyWatermark* known, bool* pulled) {
  if (!engine) return HistoryPage{};
  const int64_t start = req.StartSeq;
  const auto remoteThenFresh = [&] {
    // Set before the attempt, so it says that the remote road was taken, not that it succeeded. It
    // is not set to false on the other roads, so the caller must initialise it.
    if (pulled) *pulled = true;
    return remoteThenFreshLocal(inst, ctx, tId, engine, req, newer);
  };
  // Tested first, so it wins when both force flags are set, and it skips the floor check.
  if (forceRemote) {
    inst.LogI(tId, kHistoryLogModule, "orderHistory path=forceRemote startSeq=%d reverse=%v", start, newer);
    return remoteThenFresh();
  }
  if (forceLocal) {
    inst.LogI(tId, kHistoryLogModule, "orderHistory path=forceLocal startSeq=%d reverse=%v", start, newer);
    return readLocal(ctx, engine, req, newer);
  }

  // One read of the conversation's row and newest stored sequence gives the pull floor and the tip.
  const conversation_msg::historyWatermark mark =
      known ? *known : engine->HistoryWatermark(ctx, req.ConvType, req.ConvId);
  const int64_t pullMinSeq = mark.pullMinSeq;
  // An older page that starts below the floor lies wholly in the range not to be pulled again, so
  // the store's answer is final.
  if (!newer && start > 0 && start < historyFloor(pullMinSeq)) {
    inst.LogI(tId, kHistoryLogModule, "orderHistory path=localBelowFloor startSeq=%d pullMinSeq=%d", start, pullMinSeq);
    return readLocal(ctx, engine, req, newer);
  }

  // A watermark error does not stop the page; the checks go on with the values the mark holds.
  if (mark.err) inst.LogW(tId, kHistoryLogModule, "orderHistory watermark convId=%s err=%v", req.ConvId, errs::Text(mark.err));
  // A tip below the pull floor was cleared by the user: nothing up to it may come back.
  if (tip > 0 && mark.localMax < tip && tip >= historyFloor(pullMinSeq)) {
    // With a tip of 120, a newest stored sequence of 100 leads here, while 120 does not.
    inst.LogI(tId, kHistoryLogModule, "orderHistory path=remoteByWatermark tip=%d maxTSeq=%d localMaxSeq=%d startSeq=%d", tip,
              mark.maxTSeq, mark.localMax, start);
    return remoteThenFresh();
  }

  auto local = readLocal(ctx, engine, req, newer);
  if (!local) return local;
  // Taken before the page is changed below, so the check and the log line see it as it was read.
  const std::vector<int64_t> raw = rawPageSeqs(*local);
  // The first older page must hold the newest message itself; other pages must join their cursor.
  const bool strict = !newer && tip >= 1;
  // With a tip of 120 an older page is judged against 120; a newer page, or a tip of 0, is judged
  // against the cursor.
  const int64_t anchor = strict ? tip : start;
  if (needRemoteHistoryAfterLocalPage(anchor, raw, req.Count, strict, pullMinSeq, newer, tip)) {
    inst.LogI(tId, kHistoryLogModule, "orderHistory path=remoteAfterLocal startSeq=%d localCount=%d reverse=%v pullWantUi=%d",
              start, raw.size(), newer, req.Count);
    return remoteThenFresh();
  }
  // Reached only when the local page was found sufficient; the end mark is adjusted for older
  // pages alone.
  if (!newer) clearLocalHistoryEndAboveFloor(*local, pullMinSeq);
  inst.LogI(tId, kHistoryLogModule, "orderHistory path=localOnly startSeq=%d localCount=%d reverse=%v", start, raw.size(), newer);
  return local;
}

}  // namespace pc::api_impl::msg_history
