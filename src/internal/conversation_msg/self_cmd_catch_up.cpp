// Catching up with the self-command conversation: page through it from the newest page (first
// catch-up) or from the applied sequence on (incremental), fold every page, and raise the applied
// sequence only over pages that join it without a gap.
#include <algorithm>
#include <exception>

#include "internal/conversation_msg/conversation.h"
#include "pkg/api/routes.h"
#include "pkg/ccontext/ccontext.h"
#include "pkg/common/thread_name.h"
#include "pkg/constant/constant.h"
#include "pkg/converter/converter.h"
#include "protocol/sdkws/sdkws.h"
#include "sdk_struct/msg_struct.h"
#include "vylog/vylog.h"

namespace pc::conversation_msg {
namespace {

// Both ends are 0 when the page holds no message with a sequence.
struct seqRange {
  int64_t lo = 0;
  int64_t hi = 0;
};

// Messages without a sequence are skipped, because 0 is also the mark for a low end not yet set.
// Sequences 0, 14, 12 and 17 give the range 12 to 17.
seqRange pageSeqRange(const api::PullMsgResultResp& page) {
  seqRange r;
  for (const auto& m : page.msgs) {
    if (m.TSeq == 0) continue;
    r.lo = r.lo == 0 ? m.TSeq : std::min(r.lo, m.TSeq);
    r.hi = std::max(r.hi, m.TSeq);
  }
  return r;
}

void logSelfCmdPullPage(const ccontext::ContextPtr& ctx, std::string_view direction, int page, int64_t start,
                        const api::PullMsgResultResp& resp) {
  const seqRange r = pageSeqRange(resp);
  vylog::Info(ctx.get(), "self_cmd_sync pull page",
              {"direction", direction, "page", page, "startSeq", start, "curSeq", resp.curSeq, "hasMore",
               resp.hasMore, "minTSeq", r.lo, "maxTSeq", r.hi, "msgN", resp.msgs.size()});
}

// A context with the values of `values` that ends only with `life`.
ccontext::ContextPtr detachedFrom(const ccontext::ContextPtr& values, const ccontext::ContextPtr& life) {
  // Only the cancellation node of this context is kept and joined to the caller's values. The
  // caller's own cancellation therefore does not stop the work, but the end of `life` does.
  auto [lifeCtx, node] = ccontext::detail::NewCancellable(life);
  (void)lifeCtx;
  return std::make_shared<const ccontext::Context>(values ? values : ccontext::Context::Background(), std::nullopt,
                                                   std::any(), node);
}

}  // namespace

// Catch-ups run one at a time. A second one reads the applied sequence only after the first has
// finished, so it does not pull again what the first has already covered.
void Conversation::syncSelfCmdIfAheadOnLock(const ccontext::ContextPtr& ctx) {
  std::lock_guard lock(selfCmdSyncMu_);
  syncSelfCmdIfAhead(ctx);
}

void Conversation::syncSelfCmdIfAhead(const ccontext::ContextPtr& ctx) {
  const selfCmdState st = selfCmdSyncState(ctx);
  const int64_t target = selfCmdMaxTSeq(ctx);
  // The order of the tests matters. Applied 55 of 55 is caught up, and so is 0 of 0; applied 40 of
  // 55 pulls newer pages. With applied 0 and a target above it, a fresh device skips and any other
  // pulls from the latest page.
  std::string_view mode = st.applied >= target ? "caught_up" : st.applied > 0 ? "newer" : st.fresh ? "skip" : "older";
  vylog::Info(ctx.get(), "self_cmd_sync watermark",
              {"accountId", loginUserID_, "appliedSeq", st.applied, "maxTSeq", target, "versionId", st.versionID,
               "deviceFresh", st.fresh, "mode", mode});
  if (mode == "skip") {
    saveSelfCmdAppliedSeq(ctx, target);  // a fresh device does not fold old commands
  } else if (mode == "older") {
    pullSelfCmdFromLatest(ctx, selfCmdConversationID(), target);
  } else if (mode == "newer") {
    pullSelfCmdNewer(ctx, selfCmdConversationID(), st.applied, target);
  }
}

// Starts at 0 for the newest page and follows curSeq to older ones. The applied sequence is saved
// once, at the end of the walk, so a failed pull or the page cap leaves it unchanged and the next
// catch-up starts over instead of leaving unseen older commands behind.
void Conversation::pullSelfCmdFromLatest(const ccontext::ContextPtr& ctx, const std::string& conversationID,
                                         int64_t target) {
  int64_t start = 0;
  int64_t highest = 0;
  for (int i = 0; i < kSelfCmdPageCap; ++i) {
    auto page = pullSelfCmdWantUiPage(ctx, conversationID, start, "older");
    if (!page) {
      vylog::Warn(ctx.get(), "self_cmd_sync first catch-up pull failed", page.error(), {"startSeq", start});
      return;
    }
    logSelfCmdPullPage(ctx, "older", i, start, *page);
    foldSelfCmdPullPage(ctx, conversationID, &*page);
    highest = std::max(highest, pageSeqRange(*page).hi);
    // A cursor that is missing or has not moved ends the walk even if the page claims more, since
    // the same page would be asked for again.
    if (page->hasMore && page->curSeq > 0 && page->curSeq != start) {
      start = page->curSeq;
      continue;
    }
    // With target 90 and a highest folded sequence of 95, 95 is saved; with 80 it is 90. If no
    // page held a sequenced message, nothing is saved.
    if (highest > 0) saveSelfCmdAppliedSeq(ctx, std::max(target, highest));
    return;
  }
  vylog::Warn(ctx.get(), "self_cmd_sync pull page cap", nullptr,
              {"accountId", loginUserID_, "direction", "older", "pages", kSelfCmdPageCap, "startSeq", start,
               "maxTSeq", target});
}

// Unlike the first catch-up, this one saves its progress after each joining page, so a later
// failure loses only the pages not yet reached.
void Conversation::pullSelfCmdNewer(const ccontext::ContextPtr& ctx, const std::string& conversationID,
                                    int64_t applied, int64_t target) {
  int64_t start = applied;
  for (int i = 0; i < kSelfCmdPageCap; ++i) {
    auto page = pullSelfCmdWantUiPage(ctx, conversationID, start, "newer");
    if (!page) {
      vylog::Warn(ctx.get(), "self_cmd_sync incremental pull failed", page.error(), {"startSeq", start});
      return;
    }
    logSelfCmdPullPage(ctx, "newer", i, start, *page);
    foldSelfCmdPullPage(ctx, conversationID, &*page);
    // With 40 applied, a page covering 38 to 60 joins and raises the value to 60. A page covering
    // 45 to 60 would leave 41 to 44 open, so it is folded but the value stays at 40.
    const seqRange r = pageSeqRange(*page);
    // Only a page that joins the applied range without a gap moves the watermark.
    if (r.lo > 0 && r.lo <= applied + 1 && applied < r.hi) {
      saveSelfCmdAppliedSeq(ctx, r.hi);
      applied = r.hi;
    }
    // Reaching the target ends the walk even if the server has more; a cursor that does not move
    // ends it as well, or the loop would repeat one page up to the cap.
    if (!page->hasMore || page->curSeq <= 0 || applied >= target) return;
    if (page->curSeq == start) return;
    start = page->curSeq;
  }
  vylog::Warn(ctx.get(), "self_cmd_sync pull page cap", nullptr,
              {"accountId", loginUserID_, "direction", "newer", "pages", kSelfCmdPageCap, "startSeq", start,
               "appliedSeq", applied, "maxTSeq", target});
}

// The conversation id argument is unused, as the request always names the fixed self-command
// conversation. The context is tested before each page, so a catch-up whose sign-in has ended
// stops between pages.
Result<api::PullMsgResultResp> Conversation::pullSelfCmdWantUiPage(const ccontext::ContextPtr& ctx,
                                                                   const std::string&, int64_t start,
                                                                   std::string_view direction) {
  if (ctx && ctx->Done()) return std::unexpected(ctx->Err());
  api::PullMsgResultReq req;
  req.spaceId = ccontext::BoundSpaceId(ctx.get());
  req.convId = std::string(constant::SelfCmdSyncConvKey);
  req.convType = constant::SelfCmdSyncChatType;
  req.wantUi = kSelfCmdWantUi;
  req.startSeq = start;
  req.direction = std::string(direction);
  return pullMsgResultWithFallback(ctx, req);
}

// Stores the page in the message table first. Its messages are folded one by one below only when
// the conversation id is not a self-command one, because otherwise storing has folded them.
void Conversation::foldSelfCmdPullPage(const ccontext::ContextPtr& ctx, const std::string& conversationID,
                                       const api::PullMsgResultResp* page) {
  if (!page || page->msgs.empty()) return;
  std::map<std::string, protocol::sdkws::PullMsgs> entry;
  entry[conversationID].Msgs = page->msgs;
  const bool storedAndFolded = isSelfCmdConversationID(conversationID);
  pullMessageIntoTable(ctx, entry, nullptr);
  // Storing a command page folds every one of its messages already; folding them again would run
  // each delete, and its report, a second time.
  if (storedAndFolded) return;
  for (const auto& wire : page->msgs) {
    protocol::sdkws::MsgData copy = wire;
    const msgConvKey key = msgConvKeyFromMsgData(&copy, loginUserID_);
    const std::string hashShare = key.Valid() ? resolveHashShareByKey(ctx, key.ConvType, key.ConvId) : std::string();
    sdk_struct::MsgStruct record = converter::MsgDataToMsgStruct(copy, hashShare, ctx.get());
    // A message whose content cannot be filled in is passed over, and the rest of the page is
    // still folded.
    if (converter::PopulateMsgStructByContentType(record, ctx.get())) continue;
    applySelfCmdSyncIfNeeded(ctx, conversationID, record);
  }
}

// Compares the applied sequence with the maximum the pulled list gives for the self-command
// conversation, and starts a thread only when it is behind. Without that conversation in the list
// nothing happens. The thread reads the state again under its own lock, so the numbers used here
// only decide whether to start.
void Conversation::maybeSyncSelfCmdAfterPull(const ccontext::ContextPtr& ctx, const std::vector<vymodel::ConvVO>& list) {
  auto it = std::find_if(list.begin(), list.end(),
                         [](const vymodel::ConvVO& vo) { return vo.convType == constant::SelfCmdSyncChatType; });
  if (it == list.end()) return;
  const int64_t applied = selfCmdSyncState(ctx).applied;
  const bool sync = applied < it->maxTSeq;
  vylog::Info(ctx.get(), "self_cmd_sync pullList",
              {"accountId", loginUserID_, "appliedSeq", applied, "maxTSeq", it->maxTSeq, "sync", sync});
  if (!sync) return;
  // Held while the sign-in context and thread tag are read and the thread is added, as the setters
  // and the join use the same members.
  std::lock_guard lock(catchUpMu_);
  // The catch-up outlives the caller's call but not the sign-in: it keeps the caller's values and
  // ends with the engine's sign-in context.
  ccontext::ContextPtr detached =
      detachedFrom(ctx, signInCtx_ ? signInCtx_ : ccontext::Context::Background());
  // The thread uses `this`, so the engine has to outlive it: JoinSelfCmdCatchUps must run before
  // the engine is destroyed. The context and the tag are copied in and do not depend on later
  // changes to the members.
  catchUps_.emplace_back([this, detached, tag = threadTag_] {
    common::NameCurrentThread(tag, "selfcmd");
    // An exception leaving a thread's function would terminate the process, so standard exceptions
    // are caught and logged here.
    try {
      syncSelfCmdIfAheadOnLock(detached);
    } catch (const std::exception& e) {
      vylog::Error(detached.get(), "self_cmd_sync catch-up failed", errs::New(e.what()));
    }
  });
}

// Applies to catch-ups started from now on; those already running keep the context they were
// given.
void Conversation::SetSignInContext(ccontext::ContextPtr ctx) {
  std::lock_guard lock(catchUpMu_);
  signInCtx_ = std::move(ctx);
}

// A running catch-up has already copied its tag, so only later threads carry the new one.
void Conversation::SetThreadTag(std::string tag) {
  std::lock_guard lock(catchUpMu_);
  threadTag_ = std::move(tag);
}

// Returns a shared pointer copied under the lock, so the caller can go on using it after the
// member is replaced.
ccontext::ContextPtr Conversation::SignInContext() const {
  std::lock_guard lock(catchUpMu_);
  return signInCtx_;
}

std::string Conversation::ThreadTag() const {
  std::lock_guard lock(catchUpMu_);
  return threadTag_;
}

// Waits for the catch-ups started so far; one added after the swap is left for the next call. End
// the sign-in context first, or the wait lasts as long as the pulls do. It must not run on a
// catch-up thread, which would then join itself.
void Conversation::JoinSelfCmdCatchUps() {
  std::vector<std::thread> running;
  {
    // Only the swap is done under the lock. Joining while holding it would block the setters, and
    // anyone starting a catch-up, until the last thread ended.
    std::lock_guard lock(catchUpMu_);
    running.swap(catchUps_);
  }
  for (auto& t : running) {
    if (t.joinable()) t.join();
  }
}

}  // namespace pc::conversation_msg
