/*
 * Answers the host's three ordered history calls through one shared frame. Each entry point hands
 * the frame a body; the frame checks the call, decodes the parameters, ensures the local
 * conversation and runs the body in a task or on the waiting caller's thread. A body turns the
 * host's sequence into a cursor, loads one page, or two for a window around an anchor, and maps
 * the result. The frame then lays the read marks over the messages and answers through the
 * callback. Install hands the entry points to the core.
 */
#include "export/api_impl/msg/history/order_calls.h"

#include <algorithm>
#include <expected>
#include <utility>
#include <vector>

#include "compat/errcode/errcode.h"
#include "compat/vymodel/msg_calls.h"
#include "export/api_impl/conv/active/fixed_conv_preview.h"
#include "export/api_impl/conv/ops/conv_ensure.h"
#include "export/api_impl/core/instance/history_calls.h"
#include "export/api_impl/core/runtime/engine_conv.h"
#include "export/api_impl/core/guard/call_space.h"
#include "export/api_impl/core/guard/go_unless_caller_waits.h"
#include "export/api_impl/core/guard/guards.h"
#include "export/api_impl/core/guard/inst_ctx.h"
#include "export/api_impl/msg/history/history_page_load.h"
#include "export/api_impl/msg/history/history_log.h"
#include "export/api_impl/msg/history/history_seams.h"
#include "export/api_impl/msg/history/order_cursor.h"
#include "export/api_impl/msg/history/order_shape.h"
#include "export/api_impl/core/params/params.h"
#include "export/api_model/deal_rlt_callback.h"
#include "tools/jsonx/jsonx.h"

namespace pc::api_impl::msg_history {
namespace {

constexpr const char* kOld = "MsgGetOrderOldMsgList";
constexpr const char* kNew = "MsgGetOrderNewMsgList";
constexpr const char* kMid = "MsgGetOrderMidMsgList";

using Params = vymodel::OrderMsgListOption;

// What one call works on once its frame has run.
struct OrderCall {
  // The members refer to locals and captures of the running task, so an OrderCall must not outlive
  // the body it is passed to.
  core::CoreInstance& inst;
  const ccontext::ContextPtr& ctx;
  const std::string& tId;
  const Params& p;
  const HistoryEngine& engine;
};

// The lowest and highest positive sequence of a page and how many it has.
struct SeqSpan {
  size_t count = 0;
  int64_t min = 0;
  int64_t max = 0;
};
SeqSpan pageSeqSpan(const std::vector<sdk_struct::MsgStruct>& msgs) {
  SeqSpan s;
  for (const auto& m : msgs) {
    if (m.Seq <= 0) continue;
    // The first numbered message seeds both bounds; otherwise the initial 0 would always win as
    // the minimum. Sequences 0, 7, 5 give count 2, min 5, max 7.
    s.min = s.count == 0 ? m.Seq : std::min(s.min, m.Seq);
    s.max = s.count == 0 ? m.Seq : std::max(s.max, m.Seq);
    ++s.count;
  }
  return s;
}

HistoryRequest pageRequest(const Params& p, const OrderCursor& cursor, int count, bool withClientMsgId) {
  HistoryRequest req;
  req.SpaceId = p.spaceId;
  req.ConvType = p.convType;
  req.ConvId = p.convId;
  // The older half of a mid window passes false, so its request names no start message even when
  // the cursor has one.
  if (withClientMsgId) req.StartClientMsgID = cursor.startClientMsgID;
  req.StartSeq = cursor.startSeq;
  req.StartTime = cursor.startTime;
  req.Count = count;
  req.ViewType = 0;
  return req;
}

// The page load's failure is logged under `label` and ends the call.
PageResult loadLogged(const OrderCall& c, std::string_view label, bool forceRemote, bool newer, int64_t tip,
                      const HistoryRequest& req, const conversation_msg::historyWatermark* known = nullptr,
                      bool* pulled = nullptr) {
  // forceLocal comes straight from the host's parameters, while forceRemote is an argument because
  // only the newer page honours the host's flag.
  auto page = loadOrderHistoryPage(c.inst, c.ctx, c.tId, c.engine, c.p.forceLocal, forceRemote, newer, tip, req,
                                   known, pulled);
  if (!page) c.inst.LogW(c.tId, kHistoryLogModule, "%s err=%v", label, errs::Text(page.error()));
  return page;
}

core::CorePtr heldCore(core::Core& c, const std::string& tId, const api_intf::RltCallbackPtr& cb) {
  // The shared pointer keeps the core alive until the task has answered. lock() gives null when no
  // shared owner is left; then, or without an instance, the host gets kCoreNotReady and the caller
  // just returns.
  core::CorePtr held = c.weak_from_this().lock();
  if (held && held->Inst()) return held;
  api_model::DealRltCallback(tId, cb, errs::Error(errcode::New(errcode::kCoreNotReady)));
  return nullptr;
}

// The frame every call shares: guard, a task with the call's space, the parameters, the local
// conversation, then `body`; its messages get the peers' read marks, a special conversation's
// preview is refreshed when something was answered, and the answer goes back.
template <class Answer, class Body>
void runOrderCall(core::Core& c, const char* name, const std::string& params, const std::string& tId,
                  const api_intf::RltCallbackPtr& cb, Body body) {
  if (!guard::guardCallback(&c, name, tId, cb)) return;
  // Taken before the task starts, since the task may run after the host's call has returned. For
  // the same reason the lambda captures by value; name is a bare pointer and must point to a
  // constant such as those above.
  core::CorePtr core = heldCore(c, tId, cb);
  if (!core) return;
  // The host's thread waits for the answer anyway: on it, the page needs no hand-over to a task.
  guard::goWithBoundSpaceUnlessCallerWaits([core, name, params, tId, cb, body] {
    auto space = guard::enterRequiredCallSpace(params, tId, cb);
    if (!space) return;
    auto decoded = export_api_impl_params::parseJSONParam<Params>(params);
    if (!decoded) {
      return api_model::DealRltCallback(tId, cb, export_api_impl_params::ParamFailure(name, decoded.error()));
    }
    Params& p = *decoded;
    core::CoreInstance& inst = *core->Inst();
    // Replaces whatever node id the host sent, before the parameters are used any further.
    p.nodeId = inst.selectNodeId();
    const ccontext::ContextPtr ctx = guard::instCtx(&inst, tId);
    // The body runs only once the conversation is ensured; an error here is logged and becomes the
    // answer.
    if (auto ensured = conv_ops::ensureLocalOmbrixConversation(&inst, ctx, p.convType, p.convId); ensured.err) {
      inst.LogW(tId, kHistoryLogModule, "%s ensure err=%v", name, errs::Text(ensured.err));
      return api_model::DealRltCallback(tId, cb, ensured.err);
    }
    // May be null: the cursor is then built without a store read and the page load gives an empty
    // page that is not at its end.
    const HistoryEngine engine = engine_runtime::conversationOf(inst);
    std::expected<Answer, errs::Error> answer = body(OrderCall{inst, ctx, tId, p, engine});
    if (!answer) return api_model::DealRltCallback(tId, cb, answer.error());
    // One copy serves both steps, so an install in between cannot mix two sets. Both steps are
    // called for every conversation type and get convType to tell them apart.
    const HistorySeams seams = historySeams();
    applyC2CPeerReadWatermark(seams, inst, p.spaceId, p.convType, p.convId, answer->msgs);
    applyGroupPeerReadWatermark(seams, inst, p.spaceId, p.convType, p.convId, answer->msgs);
    if (!answer->msgs.empty()) conv_active::ensureSpecialConversationLatestPreview(inst, ctx, p.convType, p.convId);
    api_model::DealRltCallback(tId, cb, jsonx::Write(*answer), nullptr);
  });
}

using OldNew = vymodel::UIOrderOldNewMsgListResult;
using Mid = vymodel::UIOrderMidMsgListResult;

std::expected<OldNew, errs::Error> oldPage(const OrderCall& c) {
  const int count = orderPageCount(c.p.count);
  const OrderCursor cursor = resolveOlderExclusiveCursor(c.ctx, c.engine, c.p.convType, c.p.convId, c.p.lastSeq);
  c.inst.LogI(c.tId, kHistoryLogModule, "MsgGetOrderOldMsgList begin convId=%s lastSeq=%d startSeq=%d startTime=%d count=%d forceLocal=%v",
              c.p.convId, c.p.lastSeq, cursor.startSeq, cursor.startTime, count, c.p.forceLocal);
  // The tip is set only when the cursor stands for a first page. With 120 as the newest sequence,
  // lastSeq 0 or 121 gives tip 120, and the page must then contain it; lastSeq 80 sets none.
  auto page = loadLogged(c, kOld, false, false, cursor.tip, pageRequest(c.p, cursor, count, true),
                         cursor.knownMark());
  if (!page) return std::unexpected(page.error());
  OldNew out = mapOrderOldNewResult(c.inst, c.p, &*page, true);
  // Taken from the loaded page, not from the answer: rawCount in the log counts numbered messages
  // before mapping, so it can differ from outCount.
  const SeqSpan span = pageSeqSpan(page->MessageList);
  c.inst.LogI(c.tId, kHistoryLogModule,
              "MsgGetOrderOldMsgList done convId=%s lastSeq=%d rawCount=%d outCount=%d minSeq=%d maxSeq=%d curSeq=%d hasMore=%v",
              c.p.convId, c.p.lastSeq, span.count, out.msgs.size(), span.min, span.max, out.curSeq, out.hasMore);
  return out;
}

std::expected<OldNew, errs::Error> newPage(const OrderCall& c) {
  const int count = orderPageCount(c.p.count);
  // The cursor's message and the tip come from one read.
  const OrderCursor cursor = resolveNewerExclusiveCursor(c.ctx, c.engine, c.p.convType, c.p.convId, c.p.lastSeq);
  // Without an engine the cursor has no watermark and a default one takes its place. The load gets
  // its address below, so it does not read the watermark again.
  const conversation_msg::historyWatermark mark = cursor.mark.value_or(conversation_msg::historyWatermark{});
  const int64_t tip = orderTip(mark);
  c.inst.LogI(c.tId, kHistoryLogModule,
              "MsgGetOrderNewMsgList begin convId=%s lastSeq=%d startSeq=%d startTime=%d count=%d forceLocal=%v forceRemote=%v tipSeq=%d",
              c.p.convId, c.p.lastSeq, cursor.startSeq, cursor.startTime, count, c.p.forceLocal, c.p.forceRemote, tip);
  auto page = loadLogged(c, kNew, c.p.forceRemote, true, tip, pageRequest(c.p, cursor, count, true), &mark);
  if (!page) return std::unexpected(page.error());
  OldNew out = mapOrderOldNewResult(c.inst, c.p, &*page, false);
  // Must follow the mapping, because it drops messages from the mapped answer and sets its curSeq
  // anew.
  clipOrderNewerResult(out, c.p.lastSeq);
  const int64_t reached = out.curSeq >= 1 ? out.curSeq : c.p.lastSeq;
  // Only raises the flag: with the answer reaching 120 and the tip at 150 there is more, whatever
  // the page said. An unknown tip of 0 leaves the flag as mapped.
  if (reached > 0 && reached < tip) out.hasMore = true;
  const SeqSpan span = pageSeqSpan(page->MessageList);
  c.inst.LogI(c.tId, kHistoryLogModule,
              "MsgGetOrderNewMsgList done convId=%s lastSeq=%d rawCount=%d outCount=%d minSeq=%d maxSeq=%d curSeq=%d hasMore=%v tipSeq=%d",
              c.p.convId, c.p.lastSeq, span.count, out.msgs.size(), span.min, span.max, out.curSeq, out.hasMore, tip);
  return out;
}

std::expected<Mid, errs::Error> midWindow(const OrderCall& c) {
  const int64_t anchor = c.p.lastSeq;
  // Without an anchor there is no window: the answer is empty, with no error and no load.
  if (anchor < 1) return Mid{};
  const int total = orderPageCount(c.p.count);
  const MidWants wants = splitMidCount(total);
  // One read of the message above the anchor gives the tip, whether the anchor is stored and both
  // halves' cursors; it is read again only after something was pulled into the store.
  const int64_t above = conversation_msg::seqPlus(anchor, 1);
  auto read = readOrderCursor(c.ctx, c.engine, c.p.convType, c.p.convId, above);
  const int64_t tip = orderTip(read ? read->mark : conversation_msg::historyWatermark{});
  bool anchorPulled = false;
  // A failure is only logged; the window is then built from whatever the two page loads bring.
  if (auto err = ensureOrderMidAnchorLocal(c.inst, c.ctx, c.tId, c.engine, c.p.convType, c.p.convId, anchor, total,
                                           read && read->at(anchor), &anchorPulled)) {
    c.inst.LogW(c.tId, kHistoryLogModule, "MsgGetOrderMidMsgList ensureAnchor err=%v anchor=%d", errs::Text(err), anchor);
  }
  // The flag is set before the pull is tried, so the cursor is read again after a failed pull too.
  if (anchorPulled) read = readOrderCursor(c.ctx, c.engine, c.p.convType, c.p.convId, above);
  // The anchor belongs to the older half.
  const OrderCursor olderCursor = olderCursorFrom(read ? &*read : nullptr, above);
  bool olderPulled = false;
  // Both halves ask for the full total instead of their own want, so that either can fill the
  // window when the other is short.
  auto older = loadLogged(c, "MsgGetOrderMidMsgList older", false, false, olderCursor.tip,
                          pageRequest(c.p, olderCursor, total, false), olderCursor.knownMark(), &olderPulled);
  if (!older) return std::unexpected(older.error());
  // The pull may have stored the anchor, whose send time and client id the newer cursor starts
  // from.
  if (olderPulled) read = readOrderCursor(c.ctx, c.engine, c.p.convType, c.p.convId, above);
  const OrderCursor newerCursor = newerCursorFrom(read ? &*read : nullptr, anchor);
  auto newer = loadLogged(c, "MsgGetOrderMidMsgList newer", false, true, tip, pageRequest(c.p, newerCursor, total, true),
                          newerCursor.knownMark());
  if (!newer) return std::unexpected(newer.error());

  const std::vector<sdk_struct::MsgStruct> window =
      mergeMidMessageLists(&*older, &*newer, anchor, wants.olderWant, wants.newerWant, total);
  const SeqSpan span = pageSeqSpan(window);
  bool hasMoreOlder = !older->IsEnd;
  // The older page can hold more than the window shows. With anchor 50 and total 20, the older
  // page may be 31..50 and at its end, yet the window starts at 41, so older messages remain for
  // the host.
  if (older->MessageList.size() >= static_cast<size_t>(wants.olderWant) && span.count > 0 && span.min > 1) {
    hasMoreOlder = true;
  }
  bool hasMoreNewer = !newer->IsEnd;
  // The same on the newer side: a window ending at 60 with the tip at 70 has more, even if the
  // newer page was at its end. A window without numbered messages keeps the page's flag.
  if (span.max > 0 && span.max < tip) hasMoreNewer = true;
  Mid out = mapOrderMidResult(c.inst, c.p, window, hasMoreOlder, hasMoreNewer);
  c.inst.LogI(c.tId, kHistoryLogModule, "MsgGetOrderMidMsgList done convId=%s anchor=%d outCount=%d hasMoreOlder=%v hasMoreNewer=%v",
              c.p.convId, anchor, out.msgs.size(), out.hasMoreOlder, out.hasMoreNewer);
  return out;
}

}  // namespace

void MsgGetOrderOldMsgList(core::Core& c, const std::string& params, const std::string& tId,
                           api_intf::RltCallbackPtr cb) {
  // The template argument fixes the answer type that is written as JSON; it must match what the
  // body returns.
  runOrderCall<OldNew>(c, kOld, params, tId, cb, &oldPage);
}

void MsgGetOrderNewMsgList(core::Core& c, const std::string& params, const std::string& tId,
                           api_intf::RltCallbackPtr cb) {
  runOrderCall<OldNew>(c, kNew, params, tId, cb, &newPage);
}

void MsgGetOrderMidMsgList(core::Core& c, const std::string& params, const std::string& tId,
                           api_intf::RltCallbackPtr cb) {
  runOrderCall<Mid>(c, kMid, params, tId, cb, &midWindow);
}

void Install() {
  // All three entries are filled in before the table is handed over, so the core never gets a
  // partly filled one from here.
  core::HistoryCalls calls;
  calls.msgGetOrderOldMsgList = &MsgGetOrderOldMsgList;
  calls.msgGetOrderNewMsgList = &MsgGetOrderNewMsgList;
  calls.msgGetOrderMidMsgList = &MsgGetOrderMidMsgList;
  core::SetHistoryCalls(std::move(calls));
}

}  // namespace pc::api_impl::msg_history
