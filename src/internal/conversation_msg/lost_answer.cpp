// Settling a send whose answer was lost: the stored copy the server pushed back, or the server's
// own history, decides whether the message went through.
#include "internal/conversation_msg/lost_answer.h"

#include <algorithm>

#include "internal/conversation_msg/conversation.h"
#include "internal/conversation_msg/history_page.h"
#include "internal/interaction/long_conn_mgr.h"
#include "pkg/api/records.h"
#include "pkg/constant/constant.h"
#include "vylog/vylog.h"

namespace pc::conversation_msg {

// Walks the server's history forward, page by page, from the highest stored sequence until a
// message carries clientMsgID. An error means the store read or a pull failed. An empty optional
// means no page read held the message, whether the history ended or the context or deadline
// stopped the walk.
Result<std::optional<protocol::sdkws::MsgData>> Conversation::findFiledCopy(const ccontext::ContextPtr& ctx,
                                                                            const LocalConversation& conv,
                                                                            const std::string& clientMsgID,
                                                                            timer::TimePoint deadline) {
  if (!db_) return std::unexpected(ErrDatabaseNotReady());
  // The server gave the message a sequence above every one this device has stored.
  auto highest = db_->GetConversationNormalMsgSeq(ctx.get(), conv.ConvType, conv.ConvId);
  if (!highest) return std::unexpected(highest.error());
  api::PullMsgResultReq req;
  req.spaceId = conv.SpaceId;
  req.convId = conv.ConvId;
  req.convType = conv.ConvType;
  req.wantUi = kHistoryDefaultWantUi;
  req.direction = std::string(kPullNewer);
  req.startSeq = *highest;
  for (;;) {
    auto page = pullMsgResultWithFallback(ctx, req);
    if (!page) return std::unexpected(page.error());
    int64_t last = req.startSeq;
    for (auto& m : page->msgs) {
      if (m.ClientMsgID == clientMsgID) return std::optional<protocol::sdkws::MsgData>(std::move(m));
      last = std::max(last, m.TSeq);
    }
    // The deadline is tested only after a page, so one pull is made even when time is up. A page
    // that brings nothing above startSeq ends the walk, since asking again from the same place
    // could loop forever. From startSeq 40, a page reaching 60 moves the next pull to 60; an empty
    // page leaves last at 40 and stops, even with hasMore set.
    if (!page->hasMore || last <= req.startSeq || ctx->Done() || clock_->Now() >= deadline) {
      return std::optional<protocol::sdkws::MsgData>();
    }
    req.startSeq = last;
  }
}

// Each round looks in the store first, then asks the server if the connection is up. A row means
// the message went through, an empty optional that this was not confirmed, and an error that the
// store could not be read.
Result<std::optional<LocalChatLog>> Conversation::confirmLostAnswer(const ccontext::ContextPtr& ctx,
                                                                    const LocalConversation& conv,
                                                                    const std::string& clientMsgID) {
  constexpr timer::Duration kLookAgain = std::chrono::milliseconds(100);
  const timer::TimePoint deadline = clock_->Now() + kLostAnswerConfirmWait.Get();
  // The copy the server pushes back is stored as sent by the inbound side, at any time.
  auto storedSent = [&]() -> Result<std::optional<LocalChatLog>> {
    auto stored = db_->GetMessage(ctx.get(), conv.ConvType, conv.ConvId, clientMsgID);
    if (!stored) return std::unexpected(stored.error());
    if (stored->Status != constant::MsgStatusSendSuccess) return std::optional<LocalChatLog>();
    return std::optional<LocalChatLog>(std::move(*stored));
  };
  for (;;) {
    auto sent = storedSent();
    // Ends on a store error as well as on a hit; only a readable row not yet marked sent goes on
    // to the server.
    if (!sent || *sent) return sent;
    timer::Duration pause = kLookAgain;
    if (longConnMgr_ && longConnMgr_->IsConnectedOnLock()) {
      auto filed = findFiledCopy(ctx, conv, clientMsgID, deadline);
      if (filed && *filed) {
        // Only these four fields are filled and nothing is stored here, unlike the full row
        // storedSent returns.
        LocalChatLog row;
        row.ClientMsgID = clientMsgID;
        row.ServerMsgID = (*filed)->ServerMsgID;
        row.SendTime = (*filed)->SendTime;
        row.Status = constant::MsgStatusSendSuccess;
        vylog::Info(ctx.get(), "unanswered send found on the server", {"clientMsgID", clientMsgID});
        return std::optional<LocalChatLog>(std::move(row));
      }
      if (filed) {
        // Not among the newer messages, unless its pushed-back copy was stored meanwhile and so
        // lay below the pull's start.
        auto again = storedSent();
        if (again && !*again) {
          vylog::Info(ctx.get(), "unanswered send not held by the server", {"clientMsgID", clientMsgID});
        }
        return again;
      }
      vylog::Warn(ctx.get(), "unanswered send, asking the server failed", filed.error(), {"clientMsgID", clientMsgID});
      // A failed pull settles nothing, so the loop goes on, but with a longer pause than the one
      // used while waiting for the connection.
      pause = kLostAnswerPullRetryWait.Get();
    }
    const timer::TimePoint now = clock_->Now();
    // The pause is cut to the time left: with 400 ms to go, a 1 s pause becomes 400 ms, and one
    // last round follows. The deadline test comes first, which keeps the difference positive.
    if (now >= deadline || ctx->Sleep(std::min(pause, deadline - now), clock_)) {
      vylog::Warn(ctx.get(), "unanswered send, the server could not be asked in time", nullptr,
                  {"clientMsgID", clientMsgID});
      return std::optional<LocalChatLog>();
    }
  }
}

}  // namespace pc::conversation_msg
