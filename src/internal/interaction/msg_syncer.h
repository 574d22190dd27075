// The message syncer of one signed-in engine: the single consumer of the syncer queue. It turns
// pushed batches into "newMsgCome" and "notification" commands for the conversation event loop,
// forwarding per conversation only what is newer than what it forwarded before, and starts the
// data synchronisation after a connect or a wake-up, at most once in any five seconds. It touches
// the store only through the server maximum it is handed.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/ccontext/context.h"
#include "pkg/common/cmd_queue.h"
#include "pkg/common/do_listener.h"
#include "pkg/common/loop_thread.h"
#include "pkg/timer/clock.h"
#include "pkg/timer/timing_constant.h"
#include "protocol/sdkws/sdkws.h"
#include "tools/errs/errs.h"

namespace pc::interaction {

// Synchronisation flags posted after a connect.
inline constexpr int MsgSyncBegin = 1001;
inline constexpr int MsgSyncEnd = 1003;

// A connect or wake-up this soon after the last started synchronisation starts none.
inline constinit timer::TimingConstant kSyncGateWindow{std::chrono::seconds(5)};

// A pushed sequence more than this above the conversation's known maximum is refused: no real gap
// comes near it (a group of a thousand messages an hour for three weeks), and one sequence from a
// broken or hostile server would otherwise become the maximum and mute the conversation.
inline constexpr int64_t kPushSeqWindow = 500'000;

// The server's highest known sequence of the conversation of a pushed list; 0 when none.
using ServerMaxSeqFn =
    std::function<int64_t(const ccontext::ContextPtr& ctx, const std::vector<protocol::sdkws::MsgData>& msgs)>;

struct MsgSyncerOptions {
  // The sync gate's reset runs on it; the default clock when empty.
  std::shared_ptr<timer::Clock> clock;
  // Without it only the forwarded sequences count as known.
  ServerMaxSeqFn serverMaxSeq{};
};

class MsgSyncer final : public common::CommandWorker, public std::enable_shared_from_this<MsgSyncer> {
 public:
  using PullMap = std::map<std::string, protocol::sdkws::PullMsgs>;

  // Receives from `pushMsgAndMaxSeqCh`, posts to `conversationEventQueue`.
  static std::shared_ptr<MsgSyncer> NewMsgSyncer(common::CmdQueuePtr pushMsgAndMaxSeqCh,
                                                 common::CmdQueuePtr conversationEventQueue,
                                                 MsgSyncerOptions options = {});
  ~MsgSyncer() override;

  // Starts the loop on a thread named "<tag>-syncer"; it ends when `ctx` ends or the returned
  // handle is stopped (its destructor stops and joins).
  std::unique_ptr<common::LoopThread> StartLoop(const ccontext::ContextPtr& ctx, std::string_view threadTag);
  // The loop on the calling thread, until `ctx` ends.
  void DoListener(const ccontext::ContextPtr& ctx);

  // CommandWorker: the syncer queue, and one command handled completely.
  common::CmdQueuePtr GetCh() override { return PushMsgAndMaxSeqCh; }
  void Work(common::Cmd2Value cmd) override { handlePushMsgAndEvent(std::move(cmd)); }

  void handlePushMsgAndEvent(common::Cmd2Value cmd);
  // Takes the sync gate: true when no synchronisation started within the gate's window.
  bool startSync();

  // The recorded server sequence of a conversation, 0 when none. Only the loop's own task (or a
  // test while no loop runs) may call it.
  int64_t syncedMaxSeq(const std::string& conversationID) const;

  // For an engine whose store comes after its syncer; before the loop starts.
  void SetServerMaxSeq(ServerMaxSeqFn fn);

 private:
  MsgSyncer(common::CmdQueuePtr pushMsgAndMaxSeqCh, common::CmdQueuePtr conversationEventQueue,
            MsgSyncerOptions options);

  void doPushMsg(const ccontext::ContextPtr& ctx, protocol::sdkws::PushMessages push);
  // Posts one map; the error of the post.
  using Trigger = errs::Error (MsgSyncer::*)(const ccontext::ContextPtr&, PullMap);
  // Takes the messages out of `pullMsgs`.
  void pushTriggerAndSync(const ccontext::ContextPtr& ctx, PullMap& pullMsgs, Trigger trigger);
  // Takes out of the list every sequence beyond the window above the conversation's known maximum.
  void refuseFarSequences(const ccontext::ContextPtr& ctx, const std::string& conversationID,
                          std::vector<protocol::sdkws::MsgData>& msgs);
  errs::Error triggerConversation(const ccontext::ContextPtr& ctx, PullMap msgs);
  errs::Error triggerNotification(const ccontext::ContextPtr& ctx, PullMap msgs);
  void doConnected(const ccontext::ContextPtr& ctx);
  void doIMMessageSync(const ccontext::ContextPtr& ctx, const std::vector<std::string>& conversationIDs);

  const common::CmdQueuePtr PushMsgAndMaxSeqCh;
  const common::CmdQueuePtr conversationEventQueue;
  const std::shared_ptr<timer::Clock> clock_;
  // Conversation identifier → the largest server sequence forwarded; the loop's task only.
  std::map<std::string, int64_t> syncedMaxSeqs;
  mutable std::mutex serverMaxSeqMu_;
  ServerMaxSeqFn serverMaxSeq_;

  std::mutex isSyncingLock;
  bool isSyncing = false;
  std::shared_ptr<timer::Timer> gateReset_;
};
using MsgSyncerPtr = std::shared_ptr<MsgSyncer>;

}  // namespace pc::interaction
