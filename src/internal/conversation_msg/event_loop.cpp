// The conversation event loop: every change from the server and every conversation update other
// engine parts post is applied here, on one task, in the order it was posted.
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "internal/conversation_msg/conversation.h"
#include "internal/group/group.h"
#include "internal/relation/relation.h"
#include "internal/user/user.h"
#include "pkg/common/do_listener.h"
#include "protocol/sdkws/notification.h"
#include "sdk_struct/msg_struct.h"
#include "tools/jsonx/jsonx.h"
#include "vylog/vylog.h"

namespace pc::conversation_msg {
namespace {

// Synchronisation flags of "syncFlag".
constexpr int kMsgSyncBegin = 1001;
constexpr int kMsgSyncEnd = 1003;

// The engine's own notifications.
constexpr int32_t kConversationChangeNotification = 1300;
constexpr int32_t kConversationPrivateChatNotification = 1701;
constexpr int32_t kBusinessNotification = 2001;
constexpr int32_t kRevokeNotification = 2101;
constexpr int32_t kDeleteMsgsNotification = 2102;

// Both ends belong to the range: for 1201 to 1298, 1298 still passes and 1299 does not.
bool inRange(int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; }

// The loop's worker: the engine's event queue and Work.
class EventLoopWorker final : public common::CommandWorker {
 public:
  // The shared pointer keeps the engine alive for as long as the loop holds the worker.
  explicit EventLoopWorker(std::shared_ptr<Conversation> engine) : engine_(std::move(engine)) {}
  common::CmdQueuePtr GetCh() override { return engine_->GetCh(); }
  void Work(common::Cmd2Value cmd) override { engine_->Work(std::move(cmd)); }

 private:
  std::shared_ptr<Conversation> engine_;
};

// One step of syncData; the name serves the log lines.
struct SyncFunction {
  std::string name;
  std::function<errs::Error(const ccontext::ContextPtr&)> run;
};

// Read positions come from the pulled conversation list; nothing is asked of the server.
errs::Error SyncAllConversationHashReadSeqs(const ccontext::ContextPtr& ctx) {
  vylog::Debug(ctx.get(), "skip WS GetConvMaxReadSeq; unread uses pullList maxUiSeq-readUiSeq");
  return nullptr;
}

double secondsOf(timer::Duration d) { return std::chrono::duration<double>(d).count(); }

// The write lock held for one scope.
class ConvSyncWriteGuard {
 public:
  ConvSyncWriteGuard(Conversation& engine, ccontext::ContextPtr ctx, std::string_view reason)
      : engine_(engine), ctx_(std::move(ctx)), reason_(reason) {
    engine_.lockConvSync(ctx_, reason_);
  }
  ~ConvSyncWriteGuard() { engine_.unlockConvSync(ctx_, reason_); }
  ConvSyncWriteGuard(const ConvSyncWriteGuard&) = delete;
  ConvSyncWriteGuard& operator=(const ConvSyncWriteGuard&) = delete;

 private:
  Conversation& engine_;
  // A copy of the context, so the guard can release the lock with it whatever happens to the
  // caller's.
  ccontext::ContextPtr ctx_;
  // Not a copy: the text must outlive the guard, as the string literals passed in this file do.
  std::string_view reason_;
};

}  // namespace

// Wraps the engine in a worker and hands it to a new loop thread; the caller owns the returned
// object.
std::unique_ptr<common::LoopThread> Conversation::StartEventLoop(const std::shared_ptr<Conversation>& engine,
                                                                 const ccontext::ContextPtr& ctx,
                                                                 std::string_view threadTag) {
  return common::LoopThread::Start(ctx, std::make_shared<EventLoopWorker>(engine), threadTag, "evloop");
}

// Sends a command to its handler by comparing its name. An unknown one gets the start and end log
// lines and nothing else. The handlers are called directly, so a slow one delays the commands
// queued behind it.
void Conversation::Work(common::Cmd2Value cmd) {
  const ccontext::ContextPtr ctx = cmd.Ctx;
  const vylog::KV kv{"caller", cmd.Caller, "cmd", cmd.Cmd, "value", cmd.Value.Describe()};
  vylog::Debug(ctx.get(), "NotificationCmd start", kv);
  // Its destructor writes the end line on every way out. It refers to ctx and kv, so both must be
  // declared before it: locals are destroyed in reverse order.
  struct EndLine {
    const ccontext::ContextPtr& ctx;
    const vylog::KV& kv;
    ~EndLine() { vylog::Debug(ctx.get(), "NotificationCmd end", kv); }
  } endLine{ctx, kv};

  if (cmd.Cmd == common::CmdSyncData) {
    syncData(cmd);
  } else if (cmd.Cmd == common::CmdSyncFlag) {
    syncFlag(cmd);
  } else if (cmd.Cmd == common::CmdNewMsgCome) {
    doMsgNew(cmd);
  } else if (cmd.Cmd == common::CmdNotification) {
    doNotificationManager(cmd);
  } else if (cmd.Cmd == common::CmdUpdateConversation) {
    doUpdateConversation(cmd);
  }
}

// Handles the begin and end marks of a synchronisation and ignores other values. Begin tells the
// listener first and then runs syncData, which sets the startTime_ that the end mark measures
// from.
void Conversation::syncFlag(const common::Cmd2Value& cmd) {
  const auto* value = cmd.Value.Get<sdk_struct::CmdNewMsgComeToConversation>();
  if (!value) {
    vylog::Warn(cmd.Ctx.get(), "syncFlag without its record", nullptr);
    return;
  }
  switch (value->SyncFlag) {
    case kMsgSyncBegin:
      vylog::Debug(cmd.Ctx.get(), "MsgSyncBegin");
      if (auto l = ConversationListener()) l->OnSyncServerStart(false);
      syncData(cmd);
      break;
    case kMsgSyncEnd: {
      // Counts from the latest syncData, whether a begin mark or a separate command ran it.
      const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock_->Now() - startTime_);
      vylog::Debug(cmd.Ctx.get(), "MsgSyncEnd", {"time", elapsed.count()});
      if (auto l = ConversationListener()) l->OnSyncServerFinish(false);
      break;
    }
    default:
      break;
  }
}

// Runs the list of sync steps while holding the write lock for all of them. Errors end in the log
// and are not returned to Work or syncFlag.
void Conversation::syncData(const common::Cmd2Value& cmd) {
  const ccontext::ContextPtr& ctx = cmd.Ctx;
  ConvSyncWriteGuard guard(*this, ctx, "syncData");
  // Set after the lock is taken, so the wait for it is not part of the time logged at the end
  // mark.
  startTime_ = clock_->Now();
  const std::vector<SyncFunction> syncFunctions{{"SyncAllConversationHashReadSeqs", SyncAllConversationHashReadSeqs}};
  // runSyncFunctions: one after another on the loop's task; a failure does not stop the next.
  for (const auto& fn : syncFunctions) {
    // executeSyncFunction
    const auto start = clock_->Now();
    errs::Error err = fn.run(ctx);
    const double duration = secondsOf(clock_->Now() - start);
    if (err) {
      vylog::Warn(ctx.get(), fn.name + " sync error", err, {"duration", duration});
    } else {
      vylog::Debug(ctx.get(), fn.name + " completed successfully", {"duration", duration});
    }
  }
}

// Routes each notification by its number: 1250 goes to relation_, 1350 to user_, 1510 to group_,
// and the rest to this class. 1300 lies in the gap between the first two ranges, so it reaches
// DoNotification and its case in doNotification. If the part for a range is null, its notification
// is passed over.
void Conversation::doNotificationManager(const common::Cmd2Value& cmd) {
  const auto* value = cmd.Value.Get<sdk_struct::CmdNewMsgComeToConversation>();
  if (!value) {
    vylog::Warn(cmd.Ctx.get(), "notification without its record", nullptr);
    return;
  }
  const ccontext::ContextPtr& ctx = cmd.Ctx;
  for (const auto& [conversationID, pull] : value->Msgs) {
    vylog::Debug(ctx.get(), "notification handling",
                 {"conversationID", conversationID, "msgs", pull.GetMsgs().size()});
    for (const auto& msg : pull.GetMsgs()) {
      const int32_t type = msg.ContentType;
      if (inRange(type, 1201, 1298)) {
        if (relation_) relation_->DoNotification(ctx, msg);
      } else if (inRange(type, 1302, 1398)) {
        if (user_) user_->DoNotification(ctx, msg);
      } else if (inRange(type, 1501, 1598)) {
        if (group_) group_->DoNotification(ctx, msg);
      } else {
        DoNotification(ctx, msg);
      }
    }
  }
}

// Ends the error path: a failure is logged here, so the loop in doNotificationManager goes on with
// the next message.
void Conversation::DoNotification(const ccontext::ContextPtr& ctx, const protocol::sdkws::MsgData& msg) {
  if (auto err = doNotification(ctx, msg)) vylog::Warn(ctx.get(), "DoConversationNotification failed", err);
}

// Chooses the handler and returns its error to DoNotification. A type with no case, such as 1299,
// becomes an error rather than being ignored.
errs::Error Conversation::doNotification(const ccontext::ContextPtr& ctx, const protocol::sdkws::MsgData& msg) {
  switch (msg.ContentType) {
    case kConversationChangeNotification:
      return DoConversationChangedNotification(ctx, msg);
    case kConversationPrivateChatNotification:
      return DoConversationIsPrivateChangedNotification(ctx, msg);
    case kBusinessNotification:
      return doBusinessNotification(ctx, msg);
    case kRevokeNotification:
      return inboundSteps_.doRevokeMsg(*this, ctx, msg);
    case kDeleteMsgsNotification:
      return inboundSteps_.doDeleteMsgs(*this, ctx, msg);
    default:
      return errs::New("unknown tips type", {"contentType", msg.ContentType});
  }
}

errs::Error Conversation::DoConversationChangedNotification(const ccontext::ContextPtr& ctx,
                                                            const protocol::sdkws::MsgData& msg) {
  ConvSyncWriteGuard guard(*this, ctx, "DoConversationChangedNotification");
  protocol::sdkws::ConversationUpdateTips tips;
  if (auto err = protocol::sdkws::UnmarshalNotificationElem(msg.GetContent(), tips)) {
    vylog::Warn(ctx.get(), "UnmarshalNotificationElem err", err, {"msg", msg.ClientMsgID});
    return err;
  }
  return nullptr;
}

errs::Error Conversation::DoConversationIsPrivateChangedNotification(const ccontext::ContextPtr& ctx,
                                                                     const protocol::sdkws::MsgData& msg) {
  ConvSyncWriteGuard guard(*this, ctx, "DoConversationIsPrivateChangedNotification");
  protocol::sdkws::ConversationSetPrivateTips tips;
  if (auto err = protocol::sdkws::UnmarshalNotificationElem(msg.GetContent(), tips)) {
    vylog::Warn(ctx.get(), "UnmarshalNotificationElem err", err, {"msg", msg.ClientMsgID});
    return err;
  }
  return nullptr;
}

// Decodes the content and hands Detail to the listener as it stands. On a decoding error the
// listener is not called; without a listener the notification still counts as handled.
errs::Error Conversation::doBusinessNotification(const ccontext::ContextPtr& ctx,
                                                 const protocol::sdkws::MsgData& msg) {
  sdk_struct::NotificationElem elem;
  if (auto err = jsonx::Read(msg.GetContent(), elem)) {
    vylog::Error(ctx.get(), "unmarshal failed", err, {"msg", msg.ClientMsgID});
    return err;
  }
  if (auto l = BusinessListener()) l->OnRecvCustomBusinessMessage(elem.Detail);
  return nullptr;
}

// Reads the total from the database and passes it on, so callers must write their rows first. It
// returns no error even when the database is absent or the read fails: both are logged and the
// listener is not called. The total is not compared with the previous one, so the same number can
// be announced twice.
errs::Error Conversation::OnTotalUnreadMessageCountChanged(const ccontext::ContextPtr& ctx, std::source_location loc) {
  vylog::Info(ctx.get(), "OnTotalUnreadMessageCountChanged", {"caller", std::string(loc.function_name())});
  if (!db_) {
    vylog::Warn(ctx.get(), "TotalUnreadMessageChanged GetTotalUnreadMsgCountDB err", ErrDatabaseNotReady());
    return nullptr;
  }
  auto total = db_->GetTotalUnreadMsgCountDB(ctx.get());
  if (!total) {
    vylog::Warn(ctx.get(), "TotalUnreadMessageChanged GetTotalUnreadMsgCountDB err", total.error());
    return nullptr;
  }
  vylog::Debug(ctx.get(), "TotalUnreadMessageChanged", {"totalUnreadCount", *total});
  if (auto l = ConversationListener()) l->OnTotalUnreadMessageCountChanged(*total);
  return nullptr;
}

}  // namespace pc::conversation_msg
