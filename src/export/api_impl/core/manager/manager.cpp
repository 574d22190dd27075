/*
 * Serves InitSdk and keeps the registry of cores. A call waits for its turn, parses the
 * configuration and picks a handler by loadType under the manager's write lock. The handlers edit
 * slots and queue sign-outs and restores in the manager's pending lists. The sign-outs run once
 * the lock is released, followed by the switch finalisation, the restores and the change event.
 * The _inner functions expect the caller to hold the lock already.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "compat/platform/env.h"
#include "export/api_impl/core/instance/engine_session.h"
#include "export/api_impl/core/manager/core_manager.h"
#include "export/api_impl/core/manager/manager_state.h"
#include "export/api_impl/core/manager/module_log.h"
#include "export/api_impl/core/manager/session_restore.h"
#include "export/api_impl/core/node/node_list.h"
#include "vylog/biz/biz.h"

namespace pc::api_impl::core_manager {
namespace {

using core::CorePtr;
const std::string kAddNode(kAddNodeSlotKey);

// Both hooks are set and read without the manager's lock, hence the atomics. They are null until
// installed, and callers load the pointer once so that the test and the call see the same value.
std::atomic<void (*)(std::string_view)> g_emitLoginedNodes{nullptr};
std::atomic<void (*)()> g_quitAppQueue{nullptr};

// A key that maps to a null core counts as not registered.
bool Registered(const coreManager& m, const std::string& key) {
  auto it = m.slots.find(key);
  return it != m.slots.end() && it->second;
}

CorePtr Lookup(const coreManager& m, const std::string& key) {
  auto it = m.slots.find(key);
  return it == m.slots.end() ? nullptr : it->second;
}

// Tells whether a core that loses this key is still held under another one, in which case it must
// not be signed out.
bool RegisteredElsewhere(const coreManager& m, const CorePtr& c, const std::string& key) {
  return std::any_of(m.slots.begin(), m.slots.end(), [&](const auto& kv) { return kv.first != key && kv.second == c; });
}

// Makes a core for (node, account), prepares it from the saved entry when there is one and
// registers it under key.
void MakeAndRegisterSlot(coreManager& m, const core::CoreCfg& cfg, const std::string& key) {
  auto [node, account] = splitCoreSlotKey(key);
  auto made = _innerNewCore(m, cloneCoreCfgWithSelect(&cfg, node, account));
  // Nothing is registered on failure; the callers then end in ActivateOrFallback, which tries
  // "add-node".
  if (!made) return;
  _innerPrepareCoreLoginFromEntry(m, made, findLoginedEntry(node, account));
  _innerRegisterCore(m, key, made);
}

// Activates key when it is registered, otherwise "add-node". With neither, or with an empty key,
// it answers none and leaves activeKey as it was.
CorePtr ActivateOrFallback(coreManager& m, const std::string& key) {
  if (key.empty()) return nullptr;
  if (Registered(m, key)) {
    m.activeKey = key;
    return m.slots[key];
  }
  if (Registered(m, kAddNode)) {
    m.activeKey = kAddNode;
    return m.slots[kAddNode];
  }
  return nullptr;
}

// One InitSdk at a time: each dispatch empties the restore queue that the previous call's
// restores still need. Callers that find a call running are counted while they wait.
struct InitSdkGate {
  std::mutex mu;
  std::condition_variable cv;
  // A flag instead of a mutex held for the whole call, so InitSdkCallsWaiting can read the count
  // while a call is running.
  bool busy = false;
  size_t waiting = 0;
};

InitSdkGate& initSdkGate() {
  // Allocated once and not freed, so no static destructor can remove the gate under a late call.
  static auto* gate = new InitSdkGate();
  return *gate;
}

// Holds the gate for one scope. The destructor gives the turn back on early returns and exceptions
// too, so a failed call cannot block the next one.
class InitSdkTurn {
 public:
  explicit InitSdkTurn(InitSdkGate& g) : g_(g) {
    std::unique_lock lk(g_.mu);
    if (g_.busy) {
      ++g_.waiting;
      // The predicate is tested again after waking: the wake-up may be spurious, or a new caller
      // may have taken the turn first. Waiters therefore get no guaranteed order.
      g_.cv.wait(lk, [this] { return !g_.busy; });
      --g_.waiting;
    }
    g_.busy = true;
  }
  ~InitSdkTurn() {
    {
      std::lock_guard lk(g_.mu);
      g_.busy = false;
    }
    // One wake-up is enough because a single caller can take the turn. It comes after the unlock,
    // so the woken thread need not wait for this mutex.
    g_.cv.notify_one();
  }
  InitSdkTurn(const InitSdkTurn&) = delete;
  InitSdkTurn& operator=(const InitSdkTurn&) = delete;

 private:
  InitSdkGate& g_;
};

// Rebuilds the registry from the saved sign-ins. The teardown clears activeKey, and it stays empty
// until the end, so the cores made here inherit no host listener from one another or from the old
// cores.
CorePtr _innerHandleColdStart(coreManager& m, const core::CoreCfgPtr& cfg) {
  biz::ProcessInfo("", kModule, "core-mgr ColdStart begin");
  _innerTeardownAll(m);
  const auto slots = readLoginedSlots();
  if (slots.empty()) {
    biz::ProcessInfo("", kModule, "core-mgr ColdStart empty logined_list create add-node");
    auto made = _innerNewCore(m, cfg);
    if (!made) return nullptr;
    _innerRegisterCore(m, kAddNode, made);
    m.activeKey = kAddNode;
    return made;
  }
  for (const auto& slot : slots) {
    auto made = _innerNewCore(m, cloneCoreCfgWithSelect(cfg.get(), slot.NodeId, slot.AccountId));
    if (!made) {
      biz::ProcessWarn("", kModule, "core-mgr ColdStart newCore failed nodeId=%v accountId=%v", slot.NodeId,
                       slot.AccountId);
      // One slot that cannot be made does not stop the remaining ones.
      continue;
    }
    const std::string key = makeCoreSlotKey(slot.NodeId, slot.AccountId);
    _innerPrepareCoreLoginFromEntry(m, made, slot.Entry);
    _innerRegisterCore(m, key, made);
    biz::ProcessInfo("", kModule, "core-mgr ColdStart created slot slotKey=%v nodeId=%v accountId=%v", key,
                     slot.NodeId, slot.AccountId);
  }
  const std::string key = pickActiveSlotKey(*cfg, slots);
  // The picked slot may have no saved sign-in, or its creation may have failed in the loop. With
  // only "n2_a2" saved and "n1_a1" picked, this makes a second core, which then becomes active.
  if (!key.empty() && key != kAddNode && !Registered(m, key)) MakeAndRegisterSlot(m, *cfg, key);
  biz::ProcessInfo("", kModule, "core-mgr ColdStart finish activeKey=%v coreCount=%v", key, m.slots.size());
  return ActivateOrFallback(m, key);
}

// Drops the signed-out slot and activates a remaining one. The saved sign-in is removed before the
// slots are read; otherwise the account that just signed out could be found again and given a new
// core.
CorePtr _innerHandleAfterLogout(coreManager& m, const core::CoreCfgPtr& cfg, bool& sessionRemoved) {
  // Ends the slot's session generation too: a refresh still running for it must not write the
  // signed-out slot back.
  sessionRemoved = removeLoginSessionKVForCfg(cfg.get());
  // A selection with an empty node or account gives no key, so no core is removed.
  if (auto key = makeCoreSlotKey(cfg->selectNodeId, cfg->selectAccountId); !key.empty()) {
    _innerRemoveCore(m, key, "remove-core");
  }
  const auto slots = readLoginedSlots();
  if (slots.empty()) {
    auto made = _innerNewCore(m, cfg);
    if (!made) return nullptr;
    _innerRegisterCore(m, kAddNode, made);  // a replaced "add-node" core is cleaned up
    m.activeKey = kAddNode;
    return made;
  }
  std::string key;
  // The first selected entry with a usable key wins, otherwise the first entry: with "n1_a1"
  // unselected and "n2_a2" selected the key is "n2_a2", and with neither selected it is "n1_a1".
  for (const auto& s : slots) {
    if (!s.Selected) continue;
    key = makeCoreSlotKey(s.NodeId, s.AccountId);
    if (!key.empty()) break;
  }
  if (key.empty()) key = makeCoreSlotKey(slots.front().NodeId, slots.front().AccountId);
  if (!key.empty() && !Registered(m, key)) MakeAndRegisterSlot(m, *cfg, key);
  return ActivateOrFallback(m, key);
}

// Reuses a registered core as it is, without queueing a restore, and makes one only for an unknown
// slot. The core switched away from stays registered. An empty key or a failed creation leaves the
// active core in place.
CorePtr _innerHandleSwitchNode(coreManager& m, const core::CoreCfgPtr& cfg) {
  const std::string key = makeCoreSlotKey(cfg->selectNodeId, cfg->selectAccountId);
  if (key.empty()) return _innerActiveCore(m);
  if (Registered(m, key)) {
    m.activeKey = key;
    return m.slots[key];
  }
  auto made = _innerNewCore(m, cloneCoreCfgWithSelect(cfg.get(), cfg->selectNodeId, cfg->selectAccountId));
  if (!made) return _innerActiveCore(m);
  _innerPrepareCoreLoginFromEntry(m, made, findLoginedEntry(cfg->selectNodeId, cfg->selectAccountId));
  _innerRegisterCore(m, key, made);
  m.activeKey = key;
  return made;
}

CorePtr _innerHandleAddNode(coreManager& m, const core::CoreCfgPtr& cfg) {
  // If "add-node" is itself active, this clears activeKey, so the new core inherits no listener
  // and a failed creation answers none. With another core active, that core provides the listener
  // and is the answer on failure.
  _innerRemoveCore(m, kAddNode, "remove-core");
  auto made = _innerNewCore(m, cfg);
  if (!made) return _innerActiveCore(m);
  _innerRegisterCore(m, kAddNode, made);
  m.activeKey = kAddNode;
  return made;
}

// Runs one load type and answers the active core and whether a saved sign-in was removed.
std::pair<CorePtr, bool> safeDispatch(const core::CoreCfgPtr& cfg) {
  auto& m = theManager();
  std::vector<pendingCoreCleanup> cleanups;
  CorePtr active;
  bool sessionRemoved = false;
  {
    std::unique_lock lock(m.mu);
    // Work left queued by an earlier dispatch is dropped, so this call runs only its own.
    m.pendingRestores.clear();
    m.pendingCleanups.clear();
    m.loginedNodesChanged = false;
    biz::ProcessInfo("", kModule, "core-mgr dispatch begin loadType=%v selectNodeId=%v selectAccountId=%v",
                     cfg->loadType, cfg->selectNodeId, cfg->selectAccountId);
    switch (cfg->loadType) {
      case 1: active = _innerHandleAfterLogout(m, cfg, sessionRemoved); break;
      case 2: active = _innerHandleSwitchNode(m, cfg); break;
      case 3: active = _innerHandleAddNode(m, cfg); break;
      // Cold start also takes 0 and unknown values, so malformed JSON ends here and tears down the
      // registered cores.
      default: active = _innerHandleColdStart(m, cfg); break;
    }
    biz::ProcessInfo("", kModule,
                     "core-mgr dispatch finish loadType=%v activeKey=%v coreCount=%v pendingRestore=%v "
                     "pendingCleanup=%v",
                     cfg->loadType, m.activeKey, m.slots.size(), m.pendingRestores.size(), m.pendingCleanups.size());
    // Only the sign-outs are taken out here; the restores stay in the manager for
    // safePostInitRestoreSessions.
    cleanups.swap(m.pendingCleanups);
    // Reads and resets the mark while the lock is still held, so a removal noted during
    // preparation is reported once.
    if (std::exchange(m.loginedNodesChanged, false)) sessionRemoved = true;
  }
  flushPendingCoreCleanups(cleanups);
  return {active, sessionRemoved};
}

}  // namespace

coreManager& theManager() {
  static auto* m = new coreManager();
  return *m;
}

// An activeKey whose slot is gone answers none.
CorePtr _innerActiveCore(const coreManager& m) { return m.activeKey.empty() ? nullptr : Lookup(m, m.activeKey); }

std::string _innerStateText(const coreManager& m) {
  return vylog::Sprintf("activeKey=%s coreCount=%d", m.activeKey, m.slots.size());
}

void _innerRegisterCore(coreManager& m, const std::string& key, const CorePtr& c) {
  if (key.empty() || !c) return;
  // Sweeps out the core's other keys first. A core active under "add-node" and now registered as
  // "n1_a1" loses the old slot, and activeKey becomes "n1_a1".
  for (auto it = m.slots.begin(); it != m.slots.end();) {
    if (it->first != key && it->second == c) {
      if (m.activeKey == it->first) m.activeKey = key;
      // erase returns the next position; advancing the erased iterator would be undefined.
      it = m.slots.erase(it);
    } else {
      ++it;
    }
  }
  // Inserts a null core for a new key, so the replacement test below passes over it.
  auto& slot = m.slots[key];
  if (slot && slot != c && !RegisteredElsewhere(m, slot, key) && slot->Inst()) {
    core::logCoreInstanceDiagWithMgr("core-mgr removeCore", slot->Inst().get(), "remove-core", _innerStateText(m),
                                     {"slotKey", key});
    m.pendingCleanups.push_back({slot, key, "remove-core", true});
  }
  slot = c;
}

void _innerRemoveCore(coreManager& m, const std::string& key, const std::string& reason) {
  auto it = m.slots.find(key);
  if (it == m.slots.end()) return;
  const CorePtr c = it->second;
  if (c && c->Inst()) {
    core::logCoreInstanceDiagWithMgr("core-mgr removeCore", c->Inst().get(), "remove-core", _innerStateText(m),
                                     {"slotKey", key});
    m.pendingCleanups.push_back({c, key, reason, true});
  } else {
    biz::ProcessInfo("", kModule, "core-mgr removeCore skip slotKey=%v coreNil=%v", key, c == nullptr);
  }
  // The slot goes even when there is no instance to sign out. The queued entry holds its own
  // pointer, so the core lives on until its cleanup has run.
  m.slots.erase(it);
  if (m.activeKey == key) m.activeKey.clear();
}

void _innerTeardownAll(coreManager& m) {
  if (m.slots.empty()) {
    biz::ProcessInfo("", kModule, "core-mgr teardownAll skip empty");
    return;
  }
  biz::ProcessInfo("", kModule, "core-mgr teardownAll begin coreCount=%v activeKey=%v", m.slots.size(), m.activeKey);
  const std::string state = _innerStateText(m);
  std::vector<CorePtr> queued;
  for (const auto& [key, c] : m.slots) {
    if (c && c->Inst()) {
      core::logCoreInstanceDiagWithMgr("core-mgr teardownAll item", c->Inst().get(), "teardown", state,
                                       {"slotKey", key});
      // A core registered under two keys is still signed out once.
      if (std::find(queued.begin(), queued.end(), c) == queued.end()) {
        queued.push_back(c);
        m.pendingCleanups.push_back({c, key, "teardown", true});
      }
    } else {
      biz::ProcessInfo("", kModule, "core-mgr teardownAll item skip slotKey=%v coreNil=%v", key, c == nullptr);
    }
  }
  m.slots.clear();
  m.activeKey.clear();
  // Called with the manager's write lock held, so the installed function must not use the locked
  // queries.
  if (auto quit = g_quitAppQueue.load()) quit();
  biz::ProcessInfo("", kModule, "core-mgr teardownAll finish pendingCleanup=%v", m.pendingCleanups.size());
}

CorePtr _innerNewCore(coreManager& m, const core::CoreCfgPtr& cfg) {
  biz::ProcessInfo("", kModule, "core-mgr newCore begin");
  CorePtr made = core::NewCore(cfg);
  if (!made) {
    biz::ProcessInfo("", kModule, "core-mgr newCore nil");
    return nullptr;
  }
  biz::ProcessInfo("", kModule, "core-mgr newCore bindListeners");
  // The listener comes from whichever core is active at this moment, so callers create the new
  // core before they move activeKey to it.
  if (auto active = _innerActiveCore(m)) made->inheritAppListenerFrom(active.get());
  const auto& inst = made->Inst();
  biz::ProcessInfo("", kModule, "core-mgr newCore userCtxPtr=%v dbPath=%v coreMgrState=%v",
                   vylog::Sprintf("0x%x", reinterpret_cast<uintptr_t>(inst->userCtx.get())), inst->dbPath,
                   _innerStateText(m));
  return made;
}

// Runs the sign-outs in queue order on the caller's thread. It must be called without the
// manager's lock; the list itself keeps the cores alive.
void flushPendingCoreCleanups(const std::vector<pendingCoreCleanup>& list) {
  for (const auto& c : list) {
    if (!c.core || !c.core->Inst()) {
      biz::ProcessInfo("", kModule, "core-mgr cleanup skip slotKey=%v reason=%v coreNil=%v", c.slotKey, c.reason,
                       c.core == nullptr);
      continue;
    }
    biz::ProcessInfo("", kModule, "core-mgr cleanup logout begin slotKey=%v reason=%v", c.slotKey, c.reason);
    (void)core::logoutOmbrixLocal(c.core.get(), c.reason);
    // Stopped only after the sign-out, and left running for "login-dedup" entries, whose cores
    // stay registered.
    if (c.detachQueue) c.core->Inst()->quitInstanceListenerQueue();
    biz::ProcessInfo("", kModule, "core-mgr cleanup logout end slotKey=%v reason=%v", c.slotKey, c.reason);
  }
}

CorePtr InitCoreFromInitJSON(std::string_view initJSON) {
  // Held until the function returns, so the restores below finish before another call can empty
  // their queue.
  InitSdkTurn turn(initSdkGate());

  const auto t0 = std::chrono::steady_clock::now();
  auto cfg = std::make_shared<core::CoreCfg>(parseCoreCfg(initJSON));
  if (!platform::IsAppEnvInitialized()) {
    biz::ProcessWarn("", kModule, "InitCore skip: app cfg not initialized");
    // Returns before the registry is touched; existing cores and the active slot stay as they
    // were.
    return nullptr;
  }
  biz::ProcessInfo("", kModule, "startup InitCore begin loadType=%v selectNodeId=%v selectAccountId=%v",
                   cfg->loadType, cfg->selectNodeId, cfg->selectAccountId);
  node::loadNodesFromKV();
  node::loadServerNodeVersFromKV();
  biz::ProcessInfo("", kModule, "startup InitCore kv costMs=%v", MsSince(t0));

  const auto t1 = std::chrono::steady_clock::now();
  auto [active, sessionRemoved] = safeDispatch(cfg);
  biz::ProcessInfo("", kModule, "startup InitCore dispatch costMs=%v", MsSince(t1));

  // active may be none or the previously active core here, when no core could be made for the
  // requested slot.
  if (cfg->loadType == 2) finalizeSwitchNode(active, cfg->selectNodeId, cfg->selectAccountId, cfg->selectSpaceId);

  const auto t2 = std::chrono::steady_clock::now();
  safePostInitRestoreSessions("init-sdk");
  biz::ProcessInfo("", kModule, "startup InitCore restore costMs=%v totalCostMs=%v", MsSince(t2), MsSince(t0));

  // Raised last, after the queued restores have run and with the manager's lock long released.
  if (sessionRemoved) emitLoginedNodesChanged("init-sdk");
  biz::ProcessInfo("", kModule, "InitCore finish");
  return active;
}

size_t InitSdkCallsWaiting() {
  auto& g = initSdkGate();
  std::lock_guard lk(g.mu);
  return g.waiting;
}

void SetLoginedNodesChangedEmitter(void (*emit)(std::string_view)) { g_emitLoginedNodes.store(emit); }
void SetAppListenerQueueQuitter(void (*quit)()) { g_quitAppQueue.store(quit); }
void emitLoginedNodesChanged(std::string_view operationId) {
  if (auto emit = g_emitLoginedNodes.load()) emit(operationId);
}

}  // namespace pc::api_impl::core_manager
