/*
 * Takes commands from the syncer queue one at a time and turns them into posts on the conversation
 * event queue. A pushed batch goes through doPushMsg to pushTriggerAndSync, which drops far
 * sequences, leaves out conversations with nothing newer than their recorded maximum, posts the
 * rest and then raises the maxima. Connect and wake-up commands must first pass the startSync
 * gate. The maxima have no lock, so pushes must be handled on one task; the gate and the server
 * maximum function each have their own mutex.
 */
#include "internal/interaction/msg_syncer.h"

#include <algorithm>
#include <utility>

#include "pkg/common/dispatch.h"
#include "sdk_struct/msg_struct.h"
#include "vylog/vylog.h"

namespace pc::interaction {
namespace {

// Conversation → number of messages, for log lines: bodies stay out of the log.
nlohmann::json Sizes(const MsgSyncer::PullMap& map) {
  // Starting from an explicit object makes an empty map log as {} and not as null.
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [id, pull] : map) out[id] = pull.GetMsgs().size();
  return out;
}

sdk_struct::CmdNewMsgComeToConversation Forwarded(MsgSyncer::PullMap msgs) {
  sdk_struct::CmdNewMsgComeToConversation record;
  record.Msgs = std::move(msgs);
  return record;
}

}  // namespace

std::shared_ptr<MsgSyncer> MsgSyncer::NewMsgSyncer(common::CmdQueuePtr pushMsgAndMaxSeqCh,
                                                   common::CmdQueuePtr conversationEventQueue,
                                                   MsgSyncerOptions options) {
  // make_shared cannot reach the private constructor. Shared ownership is required, because
  // StartLoop and startSync both derive pointers from this.
  return std::shared_ptr<MsgSyncer>(
      new MsgSyncer(std::move(pushMsgAndMaxSeqCh), std::move(conversationEventQueue), std::move(options)));
}

MsgSyncer::MsgSyncer(common::CmdQueuePtr pushMsgAndMaxSeqCh, common::CmdQueuePtr conversationEventQueue,
                     MsgSyncerOptions options)
    : PushMsgAndMaxSeqCh(std::move(pushMsgAndMaxSeqCh)),
      conversationEventQueue(std::move(conversationEventQueue)),
      clock_(options.clock ? std::move(options.clock) : timer::DefaultClock()),
      serverMaxSeq_(std::move(options.serverMaxSeq)) {}

MsgSyncer::~MsgSyncer() {
  std::lock_guard lock(isSyncingLock);
  if (gateReset_) gateReset_->Stop();
}

std::unique_ptr<common::LoopThread> MsgSyncer::StartLoop(const ccontext::ContextPtr& ctx,
                                                         std::string_view threadTag) {
  auto self = shared_from_this();
  // ctx is captured by value: the callback can run after StartLoop has returned, when the
  // reference parameter is gone.
  return common::LoopThread::Start(ctx, self, threadTag, "syncer", [ctx] {
    vylog::Info(ctx.get(), "msg syncer done, sdk logout.....");
  });
}

void MsgSyncer::DoListener(const ccontext::ContextPtr& ctx) {
  common::DoListener(ctx, *this);
  vylog::Info(ctx.get(), "msg syncer done, sdk logout.....");
}

// A command name that matches no branch is dropped without a log line.
void MsgSyncer::handlePushMsgAndEvent(common::Cmd2Value cmd) {
  const ccontext::ContextPtr& ctx = cmd.Ctx;
  if (cmd.Cmd == common::CmdPushMsg) {
    auto* push = cmd.Value.Get<protocol::sdkws::PushMessages>();
    if (!push) {
      vylog::Warn(ctx.get(), "invalid value type for pushMsg", nullptr);
      return;
    }
    doPushMsg(ctx, std::move(*push));
  } else if (cmd.Cmd == common::CmdConnSuccess) {
    vylog::Info(ctx.get(), "recv long conn mgr connected", {"cmd", cmd.Cmd, "value", cmd.Value.Describe()});
    // Connect and wake-up share one gate, so a wake-up two seconds after an accepted connect posts
    // nothing.
    if (startSync()) {
      doConnected(ctx);
    } else {
      vylog::Warn(ctx.get(), "syncing, ignore connected event", nullptr);
    }
  } else if (cmd.Cmd == common::CmdWakeUpDataSync) {
    vylog::Info(ctx.get(), "app wake up, start sync msgs");
    if (startSync()) {
      (void)common::DispatchSyncData(ctx, conversationEventQueue);
    } else {
      vylog::Warn(ctx.get(), "syncing, ignore wake up event", nullptr);
    }
  } else if (cmd.Cmd == common::CmdIMMessageSync) {
    const auto* ids = cmd.Value.Get<std::vector<std::string>>();
    if (!ids) {
      vylog::Warn(ctx.get(), "invalid value type for IMMessageSync", nullptr);
      return;
    }
    vylog::Info(ctx.get(), "manual trigger IM message synchronization");
    doIMMessageSync(ctx, *ids);
  }
}

// With a five-second window, a call at 0 s opens it, calls at 2 s and 4 s return false without
// extending it, and the first call after the reset returns true.
bool MsgSyncer::startSync() {
  std::lock_guard lock(isSyncingLock);
  if (isSyncing) return false;
  isSyncing = true;
  // A pure time window, reset on the timer service: the gate never waits for the synchronisation.
  std::weak_ptr<MsgSyncer> weak = weak_from_this();
  // The clock must not run the callback inside AfterFunc, since it takes the mutex held here. The
  // weak pointer keeps a pending reset from prolonging the syncer's life.
  gateReset_ = clock_->AfterFunc(kSyncGateWindow.Get(), [weak] {
    if (auto self = weak.lock()) {
      // Declared after self, so the mutex is released before a possibly last reference goes and
      // the destructor locks it again.
      std::lock_guard lock(self->isSyncingLock);
      self->isSyncing = false;
    }
  });
  return true;
}

int64_t MsgSyncer::syncedMaxSeq(const std::string& conversationID) const {
  // find leaves no entry behind for an unknown conversation, which operator[] would.
  auto it = syncedMaxSeqs.find(conversationID);
  return it == syncedMaxSeqs.end() ? 0 : it->second;
}

void MsgSyncer::SetServerMaxSeq(ServerMaxSeqFn fn) {
  std::lock_guard lock(serverMaxSeqMu_);
  serverMaxSeq_ = std::move(fn);
}

void MsgSyncer::refuseFarSequences(const ccontext::ContextPtr& ctx, const std::string& conversationID,
                                   std::vector<protocol::sdkws::MsgData>& msgs) {
  const int64_t synced = syncedMaxSeq(conversationID);
  auto beyond = [](int64_t seq, int64_t known) {
    // With 1000 known, 501000 is exactly 500000 above and passes, while 501001 is refused.
    // Sequence 0 is never beyond.
    return known > 0 && seq > 0 && seq - known > kPushSeqWindow;  // known > 0: no overflow
  };
  // The store is read only when the forwarded maximum alone would refuse something.
  if (synced > 0 && std::none_of(msgs.begin(), msgs.end(), [&](const auto& m) { return beyond(m.TSeq, synced); })) {
    // Returning early is sound because the server's value can only raise the known maximum: what
    // passes against synced also passes against the larger of the two.
    return;
  }
  ServerMaxSeqFn server;
  {
    std::lock_guard lock(serverMaxSeqMu_);
    // The function is copied so that it runs outside the mutex, and a slow read does not hold up
    // SetServerMaxSeq.
    server = serverMaxSeq_;
  }
  // With synced 1000 and a server maximum of 600000, a pushed 700000 is kept, though the forwarded
  // maximum alone would refuse it.
  const int64_t known = std::max(synced, server ? server(ctx, msgs) : 0);
  // With nothing known the first sequence is taken: a first push after a sign-in is never refused.
  if (known <= 0) return;
  std::erase_if(msgs, [&](const protocol::sdkws::MsgData& m) {
    if (!beyond(m.TSeq, known)) return false;
    vylog::Warn(ctx.get(), "push seq refused", nullptr,
                {"conversationID", conversationID, "seq", m.TSeq, "knownMax", known, "window", kPushSeqWindow,
                 "clientMsgID", m.ClientMsgID});
    return true;
  });
}

void MsgSyncer::doPushMsg(const ccontext::ContextPtr& ctx, protocol::sdkws::PushMessages push) {
  // Logged before any filtering, so the sizes include messages that are refused or skipped later.
  vylog::Debug(ctx.get(), "push msgs",
               {"push", nlohmann::json{{"msgs", Sizes(push.Msgs)}, {"notificationMsgs", Sizes(push.NotificationMsgs)}},
                "syncedMaxSeqs", syncedMaxSeqs.size()});
  pushTriggerAndSync(ctx, push.Msgs, &MsgSyncer::triggerConversation);
  pushTriggerAndSync(ctx, push.NotificationMsgs, &MsgSyncer::triggerNotification);
}

void MsgSyncer::pushTriggerAndSync(const ccontext::ContextPtr& ctx, PullMap& pullMsgs, Trigger trigger) {
  if (pullMsgs.empty()) return;
  PullMap outgoing;
  // Recorded only once the post has succeeded: a batch lost to a full event queue must still be
  // forwarded when the server sends it again.
  std::vector<std::pair<std::string, int64_t>> toRecord;
  for (auto& [conversationID, pull] : pullMsgs) {
    std::vector<protocol::sdkws::MsgData> collected;
    int64_t largestSeq = 0;
    if (pull.Msgs) {
      refuseFarSequences(ctx, conversationID, *pull.Msgs);
      for (auto& msg : *pull.Msgs) {
        // A message without a sequence cannot be compared or recorded. It is posted alone at once,
        // ahead of the sequenced messages of this push.
        if (msg.TSeq == 0) {
          PullMap alone;
          alone[conversationID].Msgs.emplace().push_back(std::move(msg));
          (void)(this->*trigger)(ctx, std::move(alone));
          continue;
        }
        // Must come before the push_back, because the empty list marks the first message: 7, 9, 8
        // gives 7, then 9, then 9.
        largestSeq = collected.empty() ? msg.TSeq : std::max(largestSeq, msg.TSeq);
        collected.push_back(std::move(msg));
      }
    }
    if (collected.empty()) continue;
    // The largest sequence, not the last in list order: a batch whose newest message is not last
    // is still forwarded.
    const int64_t synced = syncedMaxSeq(conversationID);
    // The choice is per conversation, not per message. With 10 recorded, a list of 9, 12, 11 goes
    // out whole, 9 included, while 8, 10 is skipped.
    if (synced >= largestSeq) continue;
    vylog::Debug(ctx.get(), "trigger msgs",
                 {"conversationID", conversationID, "msgs", collected.size(), "syncedMax", synced, "lastSeq",
                  largestSeq});
    protocol::sdkws::PullMsgs forwarded;
    forwarded.Msgs = std::move(collected);
    outgoing.emplace(conversationID, std::move(forwarded));
    toRecord.emplace_back(conversationID, largestSeq);
  }
  if (outgoing.empty()) return;
  // An error leaves the maxima of all conversations in this post unchanged, since they went out as
  // one command.
  if ((this->*trigger)(ctx, std::move(outgoing))) return;
  for (const auto& [conversationID, seq] : toRecord) {
    int64_t& recorded = syncedMaxSeqs[conversationID];
    // The maximum never falls; a conversation seen for the first time starts from 0.
    recorded = std::max(recorded, seq);
  }
}

errs::Error MsgSyncer::triggerConversation(const ccontext::ContextPtr& ctx, PullMap msgs) {
  if (msgs.empty()) {
    vylog::Debug(ctx.get(), "triggerConversation is nil");
    return nullptr;
  }
  // Taken before the map is moved into the post, as the log lines below still need the counts.
  const nlohmann::json sizes = Sizes(msgs);
  auto err = common::DispatchNewMessage(ctx, Forwarded(std::move(msgs)), conversationEventQueue);
  if (err) vylog::Error(ctx.get(), "triggerCmdNewMsgCome err", err, {"msgs", sizes});
  vylog::Debug(ctx.get(), "triggerConversation", {"msgs", sizes});
  return err;
}

errs::Error MsgSyncer::triggerNotification(const ccontext::ContextPtr& ctx, PullMap msgs) {
  if (msgs.empty()) {
    vylog::Debug(ctx.get(), "triggerNotification is nil", {"notifications", 0});
    return nullptr;
  }
  return common::DispatchNotification(ctx, Forwarded(std::move(msgs)), conversationEventQueue);
}

// Begin is posted before End, and End is still tried when posting Begin fails, because both
// results are ignored.
void MsgSyncer::doConnected(const ccontext::ContextPtr& ctx) {
  (void)common::DispatchSyncFlag<sdk_struct::CmdNewMsgComeToConversation>(ctx, MsgSyncBegin, conversationEventQueue);
  (void)common::DispatchSyncFlag<sdk_struct::CmdNewMsgComeToConversation>(ctx, MsgSyncEnd, conversationEventQueue);
}

void MsgSyncer::doIMMessageSync(const ccontext::ContextPtr& ctx, const std::vector<std::string>& conversationIDs) {
  vylog::Debug(ctx.get(), "skip WS GetConvMaxReadSeq batch sync", {"conversationIDs", conversationIDs});
}

}  // namespace pc::interaction
