// The conversation-sync lock with the wait times in the log, to find slow and stuck holders.
#include "internal/conversation_msg/conversation.h"
#include "vylog/vylog.h"

namespace pc::conversation_msg {
namespace {

// Drops the fraction: a wait of 49.9 ms becomes 49 and stays below the 50 ms slow limit.
int64_t wholeMillis(timer::Duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

}  // namespace

void Conversation::lockConvSync(const ccontext::ContextPtr& ctx, std::string_view reason) {
  const auto start = clock_->Now();
  // Logged before blocking, so a thread that never gets the lock still leaves a line with its
  // reason.
  vylog::Debug(ctx.get(), "deadlock- convSyncMu wait", {"reason", reason});
  conversationSyncMutex_.lock();
  const int64_t waitMs = wholeMillis(clock_->Now() - start);
  const bool slow = waitMs >= kConvSyncSlowWait.count();
  vylog::Debug(ctx.get(), slow ? "deadlock- convSyncMu acquired slow" : "deadlock- convSyncMu acquired",
               {"reason", reason, "waitMs", waitMs});
}

void Conversation::unlockConvSync(const ccontext::ContextPtr& ctx, std::string_view reason) {
  // Released before logging, so the log call does not lengthen the time others wait.
  conversationSyncMutex_.unlock();
  vylog::Debug(ctx.get(), "deadlock- convSyncMu released", {"reason", reason});
}

// Unlike the write lock, a read lock leaves no line before blocking, and afterwards only when the
// wait was slow.
void Conversation::rlockConvSync(const ccontext::ContextPtr& ctx, std::string_view reason) {
  const auto start = clock_->Now();
  conversationSyncMutex_.lock_shared();
  const int64_t waitMs = wholeMillis(clock_->Now() - start);
  if (waitMs >= kConvSyncSlowWait.count()) {
    vylog::Debug(ctx.get(), "deadlock- convSyncMu rlock slow", {"reason", reason, "waitMs", waitMs});
  }
}

// Releases the shared hold only; a write hold must go through unlockConvSync.
void Conversation::runlockConvSync() { conversationSyncMutex_.unlock_shared(); }

}  // namespace pc::conversation_msg
