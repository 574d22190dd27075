// Getting a saved sign-in back at start-up or at a switch: the instance is prepared from its
// saved entry under the manager's lock, and the engine sign-ins run one after another once the
// lock is released, the active core first.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "compat/session/records.h"
#include "export/api_impl/core/instance/core.h"

namespace pc::api_impl::core_manager {

using session::LoginedAccountEntry;

// ---- instance side (nothing, or false, without instance) ----
// Runs under the manager's write lock, so a saved sign-in discarded for another platform raises
// no event here: `staleDiscarded` is set and the caller raises the change after the lock.
bool prepareFromEntry(core::CoreInstance* inst, const LoginedAccountEntry& entry, bool* staleDiscarded);
void hydrateEndpointsFromEntry(core::CoreInstance* inst, const LoginedAccountEntry& entry);
// For a valid entry: signed-in mark, account, account cache; clears the session-invalid notice.
void applyLoginStateFromEntry(core::CoreInstance* inst, const LoginedAccountEntry& entry);
// Account and account cache only.
void applyAccountCacheFromEntry(core::CoreInstance* inst, const LoginedAccountEntry& entry);
bool alreadyBoundToAccount(const core::CoreInstance* inst, std::string_view account);
bool needsSessionRestore(const core::CoreInstance* inst, std::string_view account, std::string_view operationId);
void prepareQueuedRestore(core::CoreInstance* inst, const LoginedAccountEntry& entry, std::string_view operationId);

// ---- core side ----
bool restoreSession(const core::CorePtr& core, const LoginedAccountEntry& entry, std::string_view operationId);
bool restoreSessionOmbrix(const core::CorePtr& core, const LoginedAccountEntry* entry, std::string_view operationId);
// A restore slower than this is logged at warning level with its slot.
inline constexpr int64_t kSlowRestoreMs = 2000;
// The clock restores are timed with; tests install one they move themselves (null: the steady clock).
using RestoreClock = std::chrono::steady_clock::time_point (*)();
void SetRestoreClock(RestoreClock clock);

// ---- manager side ----
// Takes the write lock itself; at most one queued restore per core.
void safeQueueSwitchRestore(const core::CorePtr& core, std::string_view node, std::string_view account,
                            std::string_view operationId);
// Runs every queued restore on the calling thread, the active core's first.
void safePostInitRestoreSessions(std::string_view operationId);

// ---- neighbours ----
// Drops a saved sign-in whose token was issued for another platform (ending its session generation)
// and raises the change; true when it did. Not under the manager's lock.
bool discardStalePlatformSession(const LoginedAccountEntry& entry, std::string_view operationId);
// The innermost coded error carries a server token code (1501..1507).
bool isOmbrixTokenError(const errs::Error& err);
// Only logs: the conversation synchronisation starts with the server's watermark message.
void scheduleConversationSyncAfterAuth(const core::Core* core, std::string_view operationId);

}  // namespace pc::api_impl::core_manager
