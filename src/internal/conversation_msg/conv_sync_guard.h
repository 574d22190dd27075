// The conversation-sync write lock held for one scope, released on every way out.
#pragma once

#include <string_view>

#include "internal/conversation_msg/conversation.h"

namespace pc::conversation_msg {

class convSyncWriteGuard {
 public:
  // `reason` names the holder in the lock's log lines; it must outlive the guard.
  convSyncWriteGuard(Conversation& engine, const ccontext::ContextPtr& ctx, std::string_view reason)
      : engine_(engine), ctx_(ctx), reason_(reason) {
    engine_.lockConvSync(ctx_, reason_);
  }
  ~convSyncWriteGuard() { engine_.unlockConvSync(ctx_, reason_); }
  convSyncWriteGuard(const convSyncWriteGuard&) = delete;
  convSyncWriteGuard& operator=(const convSyncWriteGuard&) = delete;

 private:
  Conversation& engine_;
  const ccontext::ContextPtr& ctx_;
  std::string_view reason_;
};

}  // namespace pc::conversation_msg
