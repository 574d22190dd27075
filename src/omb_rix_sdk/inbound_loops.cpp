// The engine's own loops: the message syncer over the syncer queue, and the conversation engine's
// command handler over the conversation event queue.
#include "omb_rix_sdk/inbound_loops.h"

#include "internal/conversation_msg/conversation.h"
#include "internal/interaction/msg_syncer.h"
#include "pkg/common/do_listener.h"

namespace pc::omb_rix_sdk {
namespace {

// The syncer reads the store only through the engine's server maximum: the user and the database
// handed over at sign-in stay unused.
class EngineSyncer final : public MessageSyncer {
 public:
  EngineSyncer(common::CmdQueuePtr pushMsgAndMaxSeqCh, common::CmdQueuePtr conversationEventQueue,
               std::shared_ptr<timer::Clock> clock)
      : syncer_(interaction::MsgSyncer::NewMsgSyncer(std::move(pushMsgAndMaxSeqCh), std::move(conversationEventQueue),
                                                     {.clock = std::move(clock)})) {}
  void SetLoginUserID(std::string) override {}
  void SetDataBase(std::shared_ptr<db_interface::DataBase>) override {}
  void SetServerMaxSeq(interaction::ServerMaxSeqFn fn) override { syncer_->SetServerMaxSeq(std::move(fn)); }
  void DoListener(const ccontext::ContextPtr& ctx) override { syncer_->DoListener(ctx); }

 private:
  std::shared_ptr<interaction::MsgSyncer> syncer_;
};

class EventLoopWorker final : public common::CommandWorker {
 public:
  explicit EventLoopWorker(std::shared_ptr<conversation_msg::Conversation> conv) : conv_(std::move(conv)) {}
  common::CmdQueuePtr GetCh() override { return conv_->GetCh(); }
  void Work(common::Cmd2Value cmd) override { conv_->Work(std::move(cmd)); }

 private:
  std::shared_ptr<conversation_msg::Conversation> conv_;
};

}  // namespace

InboundLoops DefaultInboundLoops(std::shared_ptr<timer::Clock> clock) {
  InboundLoops loops;
  loops.newSyncer = [clock](const interaction::LongConnMgrPtr&, common::CmdQueuePtr pushMsgAndMaxSeqCh,
                            common::CmdQueuePtr conversationEventQueue) -> MessageSyncerPtr {
    return std::make_shared<EngineSyncer>(std::move(pushMsgAndMaxSeqCh), std::move(conversationEventQueue), clock);
  };
  loops.runEventLoop = [](const ccontext::ContextPtr& ctx, const std::shared_ptr<conversation_msg::Conversation>& conv) {
    EventLoopWorker worker(conv);
    common::DoListener(ctx, worker);
  };
  return loops;
}

}  // namespace pc::omb_rix_sdk
