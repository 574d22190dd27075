// The two inbound loops of a sign-in as the user context builds and runs them: the message syncer
// (the single reader of the syncer queue) and the conversation event loop (the single reader of the
// conversation event queue). Both are made per sign-in; tests may hand in their own.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "internal/interaction/long_conn_mgr.h"
#include "internal/interaction/msg_syncer.h"
#include "pkg/ccontext/context.h"
#include "pkg/common/cmd_queue.h"
#include "pkg/db/db_interface/db_interface.h"

namespace pc::conversation_msg {
class Conversation;
}

namespace pc::omb_rix_sdk {

// What the user context needs of the message syncer.
class MessageSyncer {
 public:
  virtual ~MessageSyncer() = default;
  virtual void SetLoginUserID(std::string id) = 0;
  virtual void SetDataBase(std::shared_ptr<db_interface::DataBase> db) = 0;
  // Where the highest known server sequence of a pushed conversation is read; a syncer that keeps
  // no sequence window ignores it.
  virtual void SetServerMaxSeq(interaction::ServerMaxSeqFn) {}
  // Reads the syncer queue until `ctx` ends.
  virtual void DoListener(const ccontext::ContextPtr& ctx) = 0;
};
using MessageSyncerPtr = std::shared_ptr<MessageSyncer>;

struct InboundLoops {
  // Made at every rebuild from the manager, the syncer queue (read) and the conversation event
  // queue (posted to).
  std::function<MessageSyncerPtr(const interaction::LongConnMgrPtr& longConnMgr, common::CmdQueuePtr pushMsgAndMaxSeqCh,
                                 common::CmdQueuePtr conversationEventQueue)>
      newSyncer;
  // Runs the conversation event loop over the engine's event queue until `ctx` ends.
  std::function<void(const ccontext::ContextPtr& ctx, const std::shared_ptr<conversation_msg::Conversation>& conv)>
      runEventLoop;
};

// The loops the engine runs when none are handed in (the syncer's gate on `clock`).
InboundLoops DefaultInboundLoops(std::shared_ptr<timer::Clock> clock);

}  // namespace pc::omb_rix_sdk
