/*
 * Keeps the session, account and selected-space state of one core, mostly behind the shared lock
 * mu, with separate mutexes for held events, friend data, read marks and folder counts. Getters
 * copy values out under a shared lock, and calls into the engine context or a queue's Quit are
 * made after mu is released. Events that arrive before the first listener are held and later
 * drained. Space changes go through setCurrentSpaceId, which applySlotSpace calls after choosing a
 * space from its argument or the stored one. Sign-out state is cleared one lock at a time, so
 * other threads can see it half cleared.
 */
#include "export/api_impl/core/instance/core_instance.h"

#include <atomic>
#include <utility>

#include "export/api_impl/core/instance/account_seams.h"
#include "export/api_impl/core/instance/space_switch_steps.h"
#include "export/api_impl/space/store/main_space.h"
#include "pkg/ccontext/ccontext.h"
#include "pkg/ccontext/notify_space.h"
#include "pkg/ccontext/trim.h"

namespace pc::api_impl::core {
namespace {

using ccontext::TrimSpace;

}  // namespace

// A nickname made only of whitespace counts as empty, but an avatar alone makes the face
// non-empty.
bool spaceSelfFace::isEmpty() const { return TrimSpace(nickname).empty() && avatar.IsEmpty(); }

CoreInstance::CoreInstance(engine::UserContextPtr ctx, std::string id)
    : userCtx(std::move(ctx)), coreID(std::move(id)) {}

void CoreInstance::adoptAppListener(ListenerPtr l) {
  std::unique_lock lock(mu);
  // Stays set when a null listener is adopted later, so removing the listener does not start
  // holding events again.
  if (l) listenerEverAdopted = true;
  listener = std::move(l);
}

// Returns true only if the event was stored. False means a listener was adopted at some time or
// the buffer is full, and the event stays with the caller. Locks mu before heldEventsMu.
bool CoreInstance::holdUntilFirstListener(const HeldInstanceEvent& ev) {
  // Decided under mu: a listener adopted after this is followed by a release on the instance
  // queue, which runs after the event that is holding now.
  std::shared_lock lock(mu);
  if (listenerEverAdopted) return false;
  std::lock_guard held(heldEventsMu);
  if (heldEvents.size() >= kHeldInstanceEventsLimit) return false;
  heldEvents.push_back(ev);
  heldEventsPending.store(true, std::memory_order_release);
  return true;
}

std::vector<HeldInstanceEvent> CoreInstance::takeHeldEvents() {
  // Skips the mutex when nothing is held. The flag is set after the push and under heldEventsMu,
  // so a true value means there is an event to collect unless another caller took it first.
  if (!heldEventsPending.load(std::memory_order_acquire)) return {};
  std::lock_guard held(heldEventsMu);
  heldEventsPending.store(false, std::memory_order_relaxed);
  return std::exchange(heldEvents, {});
}

CoreInstance::ListenerPtr CoreInstance::Listener() const {
  std::shared_lock lock(mu);
  return listener;
}

void CoreInstance::setEndpoints(std::string platformAPI, std::string imAPI, std::string imWS) {
  std::unique_lock lock(mu);
  endpoints = {std::move(platformAPI), std::move(imAPI), std::move(imWS)};
}

platform::EndpointConfig CoreInstance::getEndpoints() const {
  std::shared_lock lock(mu);
  return endpoints;
}

void CoreInstance::setConnStatus(int32_t status) {
  std::unique_lock lock(mu);
  connStatus = status;
}

void CoreInstance::clearSessionLoggedOut() {
  {
    std::unique_lock lock(mu);
    ombrixInited = false;
    loggedIn = false;
  }
  // Called after the block above because setConnStatus locks mu itself.
  setConnStatus(3);
}

std::string CoreInstance::selectNodeId() const {
  std::shared_lock lock(mu);
  return cfg ? TrimSpace(cfg->selectNodeId) : std::string();
}

std::string CoreInstance::selectAccountId() const {
  std::shared_lock lock(mu);
  return cfg ? TrimSpace(cfg->selectAccountId) : std::string();
}

std::optional<accountCache> CoreInstance::getAccountCache() const {
  std::shared_lock lock(mu);
  return accountCacheValue;
}

// Empties the per-account caches but leaves cfg, the login flags and the connection status alone.
// Each mutex is released before the next is taken, so no lock order arises here.
void CoreInstance::clearAccountInfo() {
  {
    std::unique_lock lock(mu);
    accountID.clear();
    accountCacheValue.reset();
    spaceFaces.clear();
    spaceTranslateLangs.clear();
    selectedSpaceMemberRelationCacheMap.clear();
    convSenderProfileMap.clear();
    selectedSpaceShowMarkMap.clear();
  }
  clearFriendMem();
  {
    std::lock_guard lock(c2cPeerReadMu);
    c2cPeerReadMaxSeq.clear();
  }
  {
    std::lock_guard lock(grpPeerReadMu);
    grpPeerReadMaxSeq.clear();
  }
  {
    std::lock_guard lock(folderUnreadMu);
    folderUnreadLast.clear();
  }
  {
    // A record that started before the sign-out must not bring the account back when it lands.
    std::lock_guard lock(accountApplyMu);
    accountRecordApplied = accountRecordNext.load();
  }
  {
    std::lock_guard lock(selfVerSyncMu);
    selfVerLastFetched = 0;
  }
  core::clearMemorySpace(*this);
}

void CoreInstance::clearFriendMem() {
  std::lock_guard lock(friendMemMu);
  friendMemBySpace.clear();
}

engine::LoginStatus CoreInstance::getOmbrixLoginStatus(std::string_view operationId) const {
  if (!userCtx) return engine::LoginStatus::LoggedOut;
  auto ctx = ccontext::WithOperationID(ccontext::Context::Background(), std::string(operationId));
  return userCtx->GetLoginStatus(ctx);
}

// The engine's user ID wins; accountID is the fallback when there is no context or its ID is
// blank.
std::string CoreInstance::loginUserID() const {
  std::string user = userCtx ? TrimSpace(userCtx->LoginUserID()) : std::string();
  if (!user.empty()) return user;
  std::shared_lock lock(mu);
  return accountID;
}

bool CoreInstance::isSessionActive(std::string_view operationId) const {
  bool inited = false;
  {
    std::shared_lock lock(mu);
    inited = ombrixInited;
  }
  if (inited && getOmbrixLoginStatus(operationId) == engine::LoginStatus::Logged) return true;
  std::shared_lock lock(mu);
  // The local flag counts only while the engine is not initialised. With ombrixInited and loggedIn
  // both true but the engine not Logged, the result is false.
  return loggedIn && !ombrixInited;
}

std::string CoreInstance::uiSpaceId() const {
  std::shared_lock lock(mu);
  std::string s = TrimSpace(spaceId);
  return s.empty() ? std::string("main") : s;
}

// A non-empty bound space takes precedence over the selected one.
std::string CoreInstance::currentSpaceId() const {
  std::string bound = ccontext::NotifySpaceOfG();
  return bound.empty() ? uiSpaceId() : bound;
}

void CoreInstance::setCurrentSpaceId(std::string_view space, const std::function<void()>& thenWhileSelected) {
  std::string next = TrimSpace(space);
  if (next.empty()) next = "main";
  // Held to the end, callback included, so two selections cannot interleave their steps. mu is
  // held only for the write, which lets the steps below read the state.
  std::lock_guard selecting(spaceSelectMu);
  const std::string old = uiSpaceId();
  {
    std::unique_lock lock(mu);
    spaceId = next;
  }
  // Both sides have blank turned into "main", so going from an unset space to "main" is no change.
  // The push, the watermark and the callback still run then.
  const bool changed = old != next;
  const SpaceSwitchSteps steps = installedSpaceSwitchSteps();
  if (changed) {
    syncSelfSenderAvatar();
    steps.emitCurrentSpaceFace(*this, next, lookupSelfSpaceMemberFace(*this, next));
    (void)steps.applyPulledJoinedMemberFace(*this, next);
  }
  pushCurrentSpace();
  if (changed) steps.reloadSelectedSpaceCaches(*this);
  steps.applyCachedSpaceWatermark(*this);
  if (thenWhileSelected) thenWhileSelected();
}

void CoreInstance::pushCurrentSpace() {
  if (userCtx) userCtx->SetSpaceId(uiSpaceId());
}

void CoreInstance::applySlotSpace(std::string_view space, bool save) {
  const std::string node = selectNodeId();
  std::string account = selectAccountId();
  if (account.empty()) {
    std::shared_lock lock(mu);
    account = TrimSpace(accountID);
  }
  const std::string given = TrimSpace(space);
  const std::string target = given.empty() ? space_store::loadMainSpaceId(node, account) : given;
  // Only a space given by the caller is saved; one loaded from the store, or the "main" default,
  // is not written back.
  const bool remember = save && !given.empty() && !node.empty() && !account.empty();
  setCurrentSpaceId(target, [&] {
    if (remember) space_store::saveMainSpaceId(node, account, uiSpaceId());
  });
}

void CoreInstance::quitInstanceListenerQueue() {
  queue::AsyncSerialQueuePtr q;
  {
    std::unique_lock lock(mu);
    // Taken out under mu but quit after it is released, so queued work that needs mu is not
    // blocked by this thread. A second call finds null and skips Quit.
    q = std::move(instanceListenerQueue);
    instanceListenerQueue = nullptr;
  }
  (void)takeHeldEvents();
  if (q) {
    LogI("", "", "%s", "listener-emit phase=quit queue=instance");
    q->Quit();
  }
  quitFolderUnreadQueue();
}

void CoreInstance::quitFolderUnreadQueue() {
  queue::AsyncSerialReplaceQueuePtr q;
  {
    std::lock_guard lock(folderUnreadMu);
    q = std::move(folderUnreadQueue);
    folderUnreadQueue = nullptr;
    folderUnreadLast.clear();
  }
  if (q) q->Quit();
}

biz::LogAccountEnv CoreInstance::snapshotLogAccountEnv() const {
  biz::LogAccountEnv env;
  env.CoreId = coreID;
  std::shared_lock lock(mu);
  // Repeats the "main" default instead of calling uiSpaceId, which would lock mu again while this
  // snapshot holds it.
  std::string face = TrimSpace(spaceId);
  if (face.empty()) face = "main";
  std::string nickname;
  if (auto it = spaceFaces.find(face); it != spaceFaces.end()) nickname = it->second.nickname;
  env.NodeId = cfg ? TrimSpace(cfg->selectNodeId) : std::string();
  if (accountCacheValue) {
    env.AccountId = accountCacheValue->Info.accountId;
    env.AccountNo = accountCacheValue->Info.accountNo;
    // The name is the nickname in the selected space, and is set only when an account cache
    // exists.
    env.AccountName = nickname;
  } else {
    env.AccountId = accountID;
  }
  return env;
}

}  // namespace pc::api_impl::core
