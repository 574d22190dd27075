// Until the inbound pipeline brings its own syncer and command handler, the syncer reads its
// queue so that producers never wait for room, and the event loop applies the conversation
// updates (the only commands a sign-in posts before any message arrives); other commands are
// logged and dropped.
#include "omb_rix_sdk/inbound_loops.h"

#include "internal/conversation_msg/conversation.h"
#include "pkg/common/do_listener.h"
#include "vylog/vylog.h"

namespace pc::omb_rix_sdk {
namespace {

class DrainingSyncer final : public MessageSyncer, public common::CommandWorker {
 public:
  explicit DrainingSyncer(common::CmdQueuePtr queue) : queue_(std::move(queue)) {}
  void SetLoginUserID(std::string) override {}
  void SetDataBase(std::shared_ptr<db_interface::DataBase>) override {}
  void DoListener(const ccontext::ContextPtr& ctx) override { common::DoListener(ctx, *this); }
  common::CmdQueuePtr GetCh() override { return queue_; }
  void Work(common::Cmd2Value cmd) override {
    vylog::Debug(cmd.Ctx.get(), "syncer command not handled", {"cmd", cmd.Cmd});
  }

 private:
  common::CmdQueuePtr queue_;
};

class UpdatesOnlyWorker final : public common::CommandWorker {
 public:
  explicit UpdatesOnlyWorker(std::shared_ptr<conversation_msg::Conversation> conv) : conv_(std::move(conv)) {}
  common::CmdQueuePtr GetCh() override { return conv_->GetCh(); }
  void Work(common::Cmd2Value cmd) override {
    if (cmd.Cmd == common::CmdUpdateConversation) {
      conv_->doUpdateConversation(cmd);
      return;
    }
    vylog::Debug(cmd.Ctx.get(), "conversation command not handled", {"cmd", cmd.Cmd});
  }

 private:
  std::shared_ptr<conversation_msg::Conversation> conv_;
};

}  // namespace

InboundLoops DefaultInboundLoops() {
  InboundLoops loops;
  loops.newSyncer = [](const interaction::LongConnMgrPtr&, common::CmdQueuePtr pushMsgAndMaxSeqCh,
                       common::CmdQueuePtr) -> MessageSyncerPtr {
    return std::make_shared<DrainingSyncer>(std::move(pushMsgAndMaxSeqCh));
  };
  loops.runEventLoop = [](const ccontext::ContextPtr& ctx, const std::shared_ptr<conversation_msg::Conversation>& conv) {
    UpdatesOnlyWorker worker(conv);
    common::DoListener(ctx, worker);
  };
  return loops;
}

}  // namespace pc::omb_rix_sdk
