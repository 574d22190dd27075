/*
 * Brings saved sign-ins back in two stages. First an instance gets its endpoints and login state
 * from the saved entry and a restore is queued on the manager; later safePostInitRestoreSessions
 * empties that queue and signs in to the engine item by item. The signed-in mark can therefore be
 * set before an engine session exists, and a restore that finds no usable token, or has it
 * refused, takes the mark back. The manager's mutex guards the queue, the instance's mutex the
 * login fields, and the queue runner releases the former before any engine sign-in.
 */
#include "export/api_impl/core/manager/session_restore.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "compat/platform/env.h"
#include "compat/platform/platform_id.h"
#include "compat/session/node_records.h"
#include "compat/session/slot_tokens.h"
#include "export/api_impl/core/instance/engine_session.h"
#include "export/api_impl/core/manager/core_manager.h"
#include "export/api_impl/core/manager/manager_state.h"
#include "export/api_impl/core/manager/module_log.h"
#include "export/api_impl/core/node/endpoints.h"
#include "export/api_impl/core/session_persist/session_persist.h"
#include "pkg/ccontext/trim.h"
#include "vylog/biz/biz.h"

namespace pc::api_impl::core_manager {
namespace {

using ccontext::TrimSpace;

// An entry without account details gives nullopt, and storing that result clears whatever account
// cache the instance held before.
std::optional<core::accountCache> CacheFromEntry(const LoginedAccountEntry& entry) {
  if (!entry.Account) return std::nullopt;
  core::accountCache c;
  c.Info.accountId = entry.Account->AccountId;
  c.Info.accountNo = entry.Account->AccountNo;
  c.Info.email = entry.Account->Email;
  c.HasModifyNick = entry.Account->HasModifyNick;
  c.Version = entry.Account->Version;
  return c;
}

// Prefers the id in the stored node record over the entry's own, which is only trimmed. Removal
// and the endpoint lookup both go through here, whereas tokens are loaded by the entry's raw node
// id.
std::string EntryNodeId(const LoginedAccountEntry& entry) {
  const std::string resolved = resolveNodeIdFromKV(entry.NodeId);
  return resolved.empty() ? TrimSpace(entry.NodeId) : resolved;
}

// Removes the saved sign-in through the one remover that also ends the slot's session
// generation, then tells the host its list of signed-in nodes changed.
void RemoveSavedSignIn(std::string_view node, std::string_view account, std::string_view operationId) {
  session_persist::removeLoginSessionKV(node, account);
  emitLoginedNodesChanged(operationId);
}

// The stale-platform check and removal without the change event.
bool dropStalePlatformSession(const LoginedAccountEntry& entry, std::string_view operationId) {
  auto tokens = session::LoadSlotTokens(entry.NodeId, entry.AccountId);
  if (!tokens) return false;
  auto [tokenPID, ok] = platform::ParseAccessTokenPlatformID(tokens->AccessToken);
  const std::string plat = platform::GetMachPlat();
  const int32_t expected = platform::ResolvePlatformID(plat);
  // Only a token whose platform id was read and differs counts as stale. A token that cannot be
  // parsed is kept here and left for the sign-in itself to accept or refuse.
  if (!ok || tokenPID == expected) return false;
  biz::ProcessWarn(operationId, kModule,
                   "discard stale platform session accountId=%v nodeId=%v tokenPID=%v expectedPID=%v platform=%v",
                   entry.AccountId, entry.NodeId, tokenPID, expected, plat);
  session_persist::removeLoginSessionKV(EntryNodeId(entry), entry.AccountId);
  return true;
}

// A restore that cannot succeed must not leave the instance marked signed in: calls would pass the
// sign-in guards with no engine session behind them.
void ClearSignedInMark(core::CoreInstance* inst, std::string_view operationId, std::string_view reason) {
  {
    // Test and reset share one exclusive lock. If the mark was already clear, the function returns
    // without logging; otherwise the log line is written after the lock is released.
    std::unique_lock lock(inst->mu);
    if (!inst->loggedIn) return;
    inst->loggedIn = false;
  }
  inst->LogI(operationId, "", "restoreSessionOmbrix cleared signed-in mark reason=%v", reason);
}

std::atomic<RestoreClock> g_restoreClock{nullptr};

std::chrono::steady_clock::time_point RestoreNow() {
  // Loaded once into a local, so a clock reset to null between the test and the call cannot lead
  // to a call through a null pointer.
  auto clock = g_restoreClock.load();
  return clock ? clock() : std::chrono::steady_clock::now();
}

}  // namespace

void SetRestoreClock(RestoreClock clock) { g_restoreClock.store(clock); }

bool discardStalePlatformSession(const LoginedAccountEntry& entry, std::string_view operationId) {
  if (!dropStalePlatformSession(entry, operationId)) return false;
  // Raised only after a removal took place, so a current entry causes no change event.
  emitLoginedNodesChanged(operationId);
  return true;
}

// Walks the whole Unwrap chain and lets each coded error replace the one before, so the deepest
// code decides. An outer 1504 wrapping a 2001 gives false; an outer 2001 wrapping a 1504 gives
// true. A null error, or a chain without any coded error, gives false.
bool isOmbrixTokenError(const errs::Error& err) {
  errs::CodeErrorPtr innermost;
  for (errs::Error e = err; e; e = e->Unwrap()) {
    if (auto c = std::dynamic_pointer_cast<const errs::CodeError>(e)) innermost = c;
  }
  return innermost && innermost->Code() >= 1501 && innermost->Code() <= 1507;
}

void scheduleConversationSyncAfterAuth(const core::Core* c, std::string_view operationId) {
  core::CoreInstance* inst = core::InstOf(c);
  if (!inst) return;
  inst->LogI(operationId, "", "conversation sync waits for SyncWatermark accountId=%v", inst->loginUserID());
}

void hydrateEndpointsFromEntry(core::CoreInstance* inst, const LoginedAccountEntry& entry) {
  if (!inst) return;
  auto record = session::LoadNode(EntryNodeId(entry));
  if (!record) return;
  // The empty answer makes the stored record the only source of addresses. The record is passed as
  // mutable because the resolved addresses are written into it and saved again.
  node::applyNodeEndpointsTo(inst, "", &*record);
}

void applyLoginStateFromEntry(core::CoreInstance* inst, const LoginedAccountEntry& entry) {
  if (!inst || !entry.IsValid()) return;
  {
    // All four fields change under one lock, so a reader holding the mutex never sees the new
    // account with the old mark or cache.
    std::unique_lock lock(inst->mu);
    inst->loggedIn = true;
    inst->authSessionInvalidNotified = false;
    inst->accountID = entry.AccountId;
    inst->accountCacheValue = CacheFromEntry(entry);
  }
  inst->LogI("", "", "applyLoginStateFromEntry accountId=%v nodeId=%v", entry.AccountId, entry.NodeId);
}

void applyAccountCacheFromEntry(core::CoreInstance* inst, const LoginedAccountEntry& entry) {
  if (!inst) return;
  std::unique_lock lock(inst->mu);
  inst->accountID = entry.AccountId;
  inst->accountCacheValue = CacheFromEntry(entry);
}

bool prepareFromEntry(core::CoreInstance* inst, const LoginedAccountEntry& entry, bool* staleDiscarded) {
  if (!inst || !entry.IsValid()) return false;
  // Uses the variant without the event, since the manager's write lock is held here. The check
  // comes first so that a discarded sign-in leaves the instance's endpoints and login state
  // untouched.
  if (dropStalePlatformSession(entry, "")) {
    if (staleDiscarded) *staleDiscarded = true;
    return false;
  }
  hydrateEndpointsFromEntry(inst, entry);
  applyLoginStateFromEntry(inst, entry);
  return true;
}

bool alreadyBoundToAccount(const core::CoreInstance* inst, std::string_view accountIn) {
  const std::string account = TrimSpace(accountIn);
  if (!inst || account.empty()) return false;
  const std::string user = TrimSpace(inst->loginUserID());
  // A non-blank loginUserID() settles the question by itself: with user 8 and account 7 the answer
  // is false even if accountID says 7. The signed-in mark and accountID count only when there is
  // no such user.
  if (!user.empty()) return user == account;
  std::shared_lock lock(inst->mu);
  return inst->loggedIn && TrimSpace(inst->accountID) == account;
}

// Answers whether an instance that is marked signed in lacks a matching engine session. An
// unmarked instance gives false, so callers that want a restore must set the mark first. A marked
// one gives true if it holds another account, has no userCtx or its engine status is not Logged.
bool needsSessionRestore(const core::CoreInstance* inst, std::string_view accountIn, std::string_view operationId) {
  if (!inst) return false;
  const std::string account = TrimSpace(accountIn);
  bool loggedIn = false;
  std::string current;
  {
    // The fields are copied under the lock, which is released before the engine is asked for its
    // status.
    std::shared_lock lock(inst->mu);
    loggedIn = inst->loggedIn;
    current = TrimSpace(inst->accountID);
  }
  if (!loggedIn) return false;
  if (current == account && inst->userCtx &&
      inst->getOmbrixLoginStatus(operationId) == engine::LoginStatus::Logged) {
    const std::string user = TrimSpace(inst->loginUserID());
    // A Logged engine that reports no user yet is taken as matching; only a different, non-blank
    // user calls for a restore.
    return !(user.empty() || user == account);
  }
  return true;
}

void prepareQueuedRestore(core::CoreInstance* inst, const LoginedAccountEntry& entry, std::string_view operationId) {
  if (!inst) return;
  hydrateEndpointsFromEntry(inst, entry);
  bool inited = false;
  {
    std::shared_lock lock(inst->mu);
    inited = inst->ombrixInited;
  }
  // The init flag is reset only when the engine was initialised but is not Logged, so a live
  // session keeps it. The instance's lock is not held during the status call, which is why the
  // flag is read and written in two separate lock scopes.
  if (inited && inst->getOmbrixLoginStatus(operationId) != engine::LoginStatus::Logged) {
    std::unique_lock lock(inst->mu);
    inst->ombrixInited = false;
  }
}

// Takes no lock itself: the caller must hold the manager's write lock, because both the queue and
// the change flag are modified.
void _innerPrepareCoreLoginFromEntry(coreManager& m, const core::CorePtr& c,
                                     const std::optional<LoginedAccountEntry>& entry) {
  if (!c || !c->Inst() || !entry || !entry->IsValid()) return;
  bool staleDiscarded = false;
  const bool prepared = prepareFromEntry(c->Inst().get(), *entry, &staleDiscarded);
  // Only recorded here; the caller raises the event once it has released the lock. This comes
  // before the prepared check because a discarded entry also reports not prepared.
  if (staleDiscarded) m.loginedNodesChanged = true;
  if (!prepared) return;
  m.pendingRestores.push_back({c, *entry});
}

bool restoreSession(const core::CorePtr& c, const LoginedAccountEntry& entry, std::string_view operationId) {
  if (!c || !c->Inst() || !entry.IsValid()) return false;
  hydrateEndpointsFromEntry(c->Inst().get(), entry);
  return restoreSessionOmbrix(c, &entry, operationId);
}

// Signs one core in to the engine with its saved token and returns true only if that succeeded.
// The checks run from cheap to costly: entry, platform, token, then the engine call. The failures
// found before the engine call drop the signed-in mark when there is an instance and an entry to
// judge by.
bool restoreSessionOmbrix(const core::CorePtr& c, const LoginedAccountEntry* entry, std::string_view operationId) {
  core::CoreInstance* inst = core::InstOf(c.get());
  if (!inst || !entry || !entry->IsValid()) {
    biz::ProcessWarn(operationId, kModule, "restoreSessionOmbrix skip invalid entry coreNil=%v entryNil=%v tId=%v",
                     inst == nullptr, entry == nullptr, operationId);
    // A null entry says nothing about this instance's account, so the mark is left alone in that
    // case.
    if (inst && entry) ClearSignedInMark(inst, operationId, "invalid entry");
    return false;
  }
  if (discardStalePlatformSession(*entry, operationId)) {
    ClearSignedInMark(inst, operationId, "stale platform");
    return false;
  }
  auto tokens = session::LoadSlotTokens(entry->NodeId, entry->AccountId);
  // A failed load and a token of blanks only both end up as an empty string and take the same
  // missing-token path below.
  const std::string accessToken = tokens ? TrimSpace(tokens->AccessToken) : std::string();
  if (accessToken.empty()) {
    biz::ProcessWarn(operationId, kModule, "restoreSessionOmbrix skip missing token accountId=%v nodeId=%v err=%v",
                     entry->AccountId, entry->NodeId, tokens ? errs::Error() : tokens.error());
    ClearSignedInMark(inst, operationId, "missing token");
    return false;
  }
  const auto t0 = RestoreNow();
  const std::string ctxPtr =
      inst->userCtx ? vylog::Sprintf("0x%x", reinterpret_cast<uintptr_t>(inst->userCtx.get())) : std::string("nil");
  inst->LogI(operationId, "",
             "startup restoreSessionOmbrix begin accountId=%v nodeId=%v accessTokenLen=%v userCtxPtr=%v tId=%v",
             entry->AccountId, entry->NodeId, accessToken.size(), ctxPtr, operationId);
  // Account and cache are in place before the engine call, but this step does not set the
  // signed-in mark; that follows on success.
  applyAccountCacheFromEntry(inst, *entry);
  const errs::Error err = core::loginOmbrix(c.get(), entry->AccountId, accessToken, operationId);
  const int64_t costMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(RestoreNow() - t0).count();
  // Strictly greater: 2000 ms passes silently, 2001 ms is logged. The check stands before the
  // error branch so that slow failures are reported too.
  if (costMs > kSlowRestoreMs) {
    inst->LogW(operationId, "", "restoreSessionOmbrix slow accountId=%v nodeId=%v costMs=%v", entry->AccountId,
               entry->NodeId, costMs);
  }
  if (err) {
    inst->LogW(operationId, "", "restoreSessionOmbrix loginOmbrix failed err=%v accountId=%v nodeId=%v", err,
               entry->AccountId, entry->NodeId);
    // Only the server's token codes cost the user the saved sign-in: it is removed, the change
    // event is raised and the mark is cleared. After any other failure, such as one without a
    // code, the saved entry and the mark both stay as they are.
    if (isOmbrixTokenError(err)) {
      RemoveSavedSignIn(EntryNodeId(*entry), entry->AccountId, operationId);
      ClearSignedInMark(inst, operationId, "token refused");
    }
    return false;
  }
  applyLoginStateFromEntry(inst, *entry);
  inst->LogI(operationId, "", "startup restoreSessionOmbrix ok accountId=%v nodeId=%v costMs=%v", entry->AccountId,
             entry->NodeId, costMs);
  scheduleConversationSyncAfterAuth(c.get(), operationId);
  return true;
}

void safeQueueSwitchRestore(const core::CorePtr& c, std::string_view nodeIn, std::string_view accountIn,
                            std::string_view operationId) {
  const std::string node = TrimSpace(nodeIn);
  const std::string account = TrimSpace(accountIn);
  if (!c || !c->Inst() || node.empty() || account.empty()) return;
  // Checked before the storage lookup, so a switch to a core with a working session queues
  // nothing.
  if (!needsSessionRestore(c->Inst().get(), account, operationId)) return;
  auto entry = findLoginedEntry(node, account);
  if (!entry || !entry->IsValid()) return;
  prepareQueuedRestore(c->Inst().get(), *entry, operationId);
  {
    auto& m = theManager();
    std::unique_lock lock(m.mu);
    // Duplicates are judged by core pointer, not by account: a core already in the queue keeps its
    // earlier entry. Search and insertion share one write lock, so two concurrent switches cannot
    // both add the same core.
    const bool queued = std::any_of(m.pendingRestores.begin(), m.pendingRestores.end(),
                                    [&](const pendingSessionRestore& r) { return r.core == c; });
    if (!queued) m.pendingRestores.push_back({c, *entry});
  }
  biz::ProcessInfo(operationId, kModule, "core-mgr switch queue restore nodeId=%v accountId=%v tId=%v", node, account,
                   operationId);
}

void safePostInitRestoreSessions(std::string_view operationId) {
  std::vector<pendingSessionRestore> items;
  core::CorePtr active;
  {
    auto& m = theManager();
    std::unique_lock lock(m.mu);
    // Swapping takes the whole queue at once. A restore queued while these run lands in the
    // emptied queue and waits for the next call.
    items.swap(m.pendingRestores);
    active = _innerActiveCore(m);
  }
  if (items.empty()) {
    biz::ProcessInfo(operationId, kModule, "core-mgr postInitRestoreSessions skip empty");
    return;
  }
  if (items.size() > 1 && active) {
    // Moves the active core's item to the front and keeps the order of the others: with C active,
    // A, B, C becomes C, A, B. A queue of one needs no reordering.
    std::stable_partition(items.begin(), items.end(), [&](const pendingSessionRestore& r) { return r.core == active; });
  }
  biz::ProcessInfo(operationId, kModule, "core-mgr postInitRestoreSessions begin count=%v tId=%v", items.size(),
                   operationId);
  for (size_t i = 0; i < items.size(); ++i) {
    const auto& r = items[i];
    if (!r.core) continue;
    const auto t0 = std::chrono::steady_clock::now();
    biz::ProcessInfo(operationId, kModule, "startup restore item begin index=%v total=%v accountId=%v nodeId=%v",
                     i + 1, items.size(), r.entry.AccountId, r.entry.NodeId);
    // A standard exception from one item is logged and the loop goes on, so it does not keep the
    // remaining cores from being restored.
    try {
      (void)restoreSession(r.core, r.entry, operationId);
    } catch (const std::exception& e) {
      biz::ProcessError(operationId, kModule, "startup restore item failed index=%v err=%v", i + 1, e.what());
    }
    biz::ProcessInfo(operationId, kModule, "startup restore item end index=%v accountId=%v nodeId=%v costMs=%v", i + 1,
                     r.entry.AccountId, r.entry.NodeId, MsSince(t0));
  }
  biz::ProcessInfo(operationId, kModule, "core-mgr postInitRestoreSessions finish count=%v", items.size());
}

}  // namespace pc::api_impl::core_manager
