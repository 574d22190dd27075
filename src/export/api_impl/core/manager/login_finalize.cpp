/*
 * Moves slots and instance fields into their signed-in state around an engine sign-in. The slot
 * functions edit the registry under the manager's write lock, where sign-outs are only queued, and
 * run the queue after releasing it. The instance functions work under the instance's own lock:
 * account and cache are bound first, and the signed-in mark follows later.
 */
#include "export/api_impl/core/manager/login_finalize.h"

#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "export/api_impl/core/instance/account_seams.h"
#include "export/api_impl/core/manager/core_cfg_parse.h"
#include "export/api_impl/core/manager/manager_state.h"
#include "export/api_impl/core/manager/module_log.h"
#include "pkg/ccontext/trim.h"
#include "vylog/biz/biz.h"

namespace pc::api_impl::core_manager {
namespace {

using ccontext::TrimSpace;
const std::string kAddNodeKey(kAddNodeSlotKey);

core::CorePtr CoreUnder(const coreManager& m, const std::string& key) {
  auto it = m.slots.find(key);
  return it == m.slots.end() ? nullptr : it->second;
}

// Takes the instance lock while the manager's lock is held, which is the permitted order, and
// copies the text so that it outlives the lock.
std::string AccountOf(const core::CoreInstance& inst) {
  std::shared_lock lock(inst.mu);
  return inst.accountID;
}

// A different core holding the slot the sign-in takes is signed out, its queue stopped, and the
// slot freed for the signed-in core.
void _innerReplaceOldSlot(coreManager& m, const std::string& key, const core::CorePtr& keep,
                          std::string_view account, std::string_view operationId) {
  auto old = CoreUnder(m, key);
  // An empty slot, or one the signed-in core already holds, needs no work, so a repeated call is
  // harmless.
  if (!old || old == keep) return;
  if (old->Inst()) {
    core::logCoreInstanceDiagWithMgr("login finalize replace old slot", old->Inst().get(), operationId,
                                     _innerStateText(m), {"slotKey", key, "accountId", std::string(account)});
    m.pendingCleanups.push_back({old, key, "login-replace-old-slot", true});
  }
  m.slots.erase(key);
}

// The selection the instance reports from now on: its selectNodeId and selectAccountId.
void BindSelectSlot(core::CoreInstance& inst, const std::string& node, const std::string& account) {
  std::unique_lock lock(inst.mu);
  if (!inst.cfg) inst.cfg = std::make_shared<core::CoreCfg>();
  inst.cfg->selectNodeId = node;
  inst.cfg->selectAccountId = account;
}

// Swapping empties the manager's queue while the lock is held, so no later caller runs the same
// sign-outs again.
std::vector<pendingCoreCleanup> TakeCleanups(coreManager& m) {
  std::vector<pendingCoreCleanup> out;
  out.swap(m.pendingCleanups);
  return out;
}

}  // namespace

void _innerQueueDisconnectDuplicateAccountOmbrix(coreManager& m, const std::string& node, const std::string& account,
                                                 const core::CorePtr& keep) {
  // The underscore ends the node name: "n1_" matches "n1_a1" but not "n12_a1".
  const std::string nodePrefix = node + "_";
  for (const auto& [key, c] : m.slots) {
    if (!c || c == keep || !c->Inst()) continue;
    // The account is read from the instance because the "add-node" key does not name one.
    if (AccountOf(*c->Inst()) != account) continue;
    if (key != kAddNodeKey && !key.starts_with(nodePrefix)) continue;
    biz::ProcessInfo("", kModule, "login dedup queue disconnect Ombrix slotKey=%v nodeId=%v accountId=%v", key, node,
                     account);
    m.pendingCleanups.push_back({c, key, "login-dedup", false});
  }
}

void safeDisconnectDuplicateAccountBeforeLogin(const core::CorePtr& c, std::string_view nodeIn,
                                               std::string_view accountIn) {
  const std::string node = TrimSpace(nodeIn);
  const std::string account = TrimSpace(accountIn);
  if (!c || !c->Inst() || node.empty() || account.empty()) return;
  std::vector<pendingCoreCleanup> cleanups;
  {
    auto& m = theManager();
    std::unique_lock lock(m.mu);
    _innerQueueDisconnectDuplicateAccountOmbrix(m, node, account, c);
    cleanups = TakeCleanups(m);
  }
  flushPendingCoreCleanups(cleanups);
}

void safeFinalizeLoginSlotAfterSuccess(const core::CorePtr& c, std::string_view nodeIn, std::string_view accountIn,
                                       std::string_view operationId) {
  const std::string node = TrimSpace(nodeIn);
  const std::string account = TrimSpace(accountIn);
  if (!c || !c->Inst() || node.empty() || account.empty()) return;
  const std::string key = makeCoreSlotKey(node, account);
  std::vector<pendingCoreCleanup> cleanups;
  {
    auto& m = theManager();
    std::unique_lock lock(m.mu);
    // Checked under the same lock as the changes below, so a host switch cannot slip in between.
    if (_innerActiveCore(m) != c) {
      biz::ProcessInfo(operationId, kModule,
                       "login finalize skip stale core slotKey=%v activeKey=%v nodeId=%v accountId=%v tId=%v", key,
                       m.activeKey, node, account, operationId);
      return;
    }
    const bool promoting = m.activeKey == kAddNodeKey;
    if (promoting) {
      _innerReplaceOldSlot(m, key, c, account, operationId);
      // While promoting, the core in this slot is the one that just signed in, so the key is
      // erased without queueing a sign-out.
      m.slots.erase(kAddNodeKey);
    } else {
      auto addNode = CoreUnder(m, kAddNodeKey);
      if (addNode && addNode != c && addNode->Inst()) {
        m.pendingCleanups.push_back({addNode, kAddNodeKey, "login-cleanup-add-node", true});
      }
      m.slots.erase(kAddNodeKey);
    }
    // After a promotion the slot is already free, so this acts on the other path only. Freeing the
    // slot first also means _innerRegisterCore finds no foreign core there to queue a second time.
    _innerReplaceOldSlot(m, key, c, account, operationId);
    // One slot per core: a key the core held before (its old slot) is dropped here, so life-cycle
    // and network changes reach it once.
    _innerRegisterCore(m, key, c);
    // Needed after a promotion: the "add-node" slot is already erased, so _innerRegisterCore had
    // no old key from which to move activeKey.
    m.activeKey = key;
    BindSelectSlot(*c->Inst(), node, account);
    if (promoting) {
      biz::ProcessInfo(operationId, kModule,
                       "login finalize promote add-node slotKey=%v nodeId=%v accountId=%v tId=%v", key, node, account,
                       operationId);
    }
    // Runs after the replaced cores have left the map, so none of them is queued twice.
    _innerQueueDisconnectDuplicateAccountOmbrix(m, node, account, c);
    cleanups = TakeCleanups(m);
  }
  flushPendingCoreCleanups(cleanups);
}

void bindAccountCacheBeforeOmbrix(core::CoreInstance* inst, std::string_view account,
                                  const std::optional<core::accountCache>& cache) {
  if (!inst) return;
  std::unique_lock lock(inst->mu);
  inst->accountID = std::string(account);
  inst->accountCacheValue = cache;
}

void completeLoginSuccess(core::CoreInstance* inst, std::string_view accountIn,
                          const std::optional<core::accountCache>& cache) {
  if (!inst) return;
  const std::string account(accountIn);
  {
    std::unique_lock lock(inst->mu);
    inst->accountID = account;
    // Keeps a cache bound before the engine sign-in; the passed one only fills a gap.
    if (!inst->accountCacheValue) inst->accountCacheValue = cache;
    inst->loggedIn = true;
    inst->authSessionInvalidNotified = false;
  }
  // Runs after the instance lock is released. The version comes from the passed cache even when
  // the instance kept an earlier one, and 0 is not stored.
  if (cache && cache->Version != 0) core::saveSelfAccountVer(*inst, account, cache->Version);
  inst->syncSelfSenderAvatar();
}

}  // namespace pc::api_impl::core_manager
