// The process's registry of cores by slot key ("<node>_<account>", or "add-node" for the one core
// that is not signed in) with the active slot, and the start-up selection of InitSdk.
//
// Lock order: the manager's lock before any instance lock and before the session store's locks.
// It is not re-entrant: nothing that runs under it calls the locked queries below. Engine
// sign-outs, queue stops and session restores run after it has been released.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "compat/session/records.h"
#include "export/api_impl/core/instance/core.h"
#include "export/api_impl/core/manager/core_cfg_parse.h"

namespace pc::api_impl::core_manager {

using core::CorePtr;

// Runs the selection of the host's CoreCfg JSON and answers the active core (none when the
// client environment is not initialised or no core could be made). Runs the switch finalisation
// and every queued session restore on the caller's thread before it answers. Calls are serialised
// process-wide: overlapping calls would lose each other's queued restores.
CorePtr InitCoreFromInitJSON(std::string_view initJSON);

// ---- queries (each takes the read lock only while copying) ----
CorePtr GetActiveCore();
std::string ActiveSlotKey();
// None unless both texts are non-empty (not trimmed).
CorePtr safeFindCoreBySlot(std::string_view node, std::string_view account);
// Every registered core, in no fixed order.
std::vector<CorePtr> snapshotCoresUnordered();
// (active core or none, the other cores sorted by slot key).
std::pair<CorePtr, std::vector<CorePtr>> snapshotCoresActiveFirst();
void safeForEachCore(const std::function<void(const CorePtr&)>& fn);
void safeForEachCoreActiveFirst(const std::function<void(const CorePtr&)>& fn);
// "activeKey=%s coreCount=%d"
std::string managerStateText();

// ---- saved sign-ins ----
struct LoginedSlot {
  std::string NodeId;
  std::string AccountId;
  bool Selected = false;
  session::LoginedAccountEntry Entry;
};
// The valid saved sign-ins in stored order; empty when the store cannot be read.
std::vector<LoginedSlot> readLoginedSlots();
// A fresh load; the first entry whose node and account equal the texts exactly.
std::optional<session::LoginedAccountEntry> findLoginedEntry(std::string_view node, std::string_view account);
// Removes the saved sign-in and the tokens of the configuration's trimmed selection and ends the
// slot's session generation, so a refresh still running for it stores nothing. False (nothing
// removed) when the account is blank; raises no event.
bool removeLoginSessionKVForCfg(const core::CoreCfg* cfg);
// The configuration's trimmed (selectNodeId, selectAccountId); both empty without one.
std::pair<std::string, std::string> resolveLogoutSlotFromCfg(const core::CoreCfg* cfg);
// The stored node record's node identifier ("" when none).
std::string resolveNodeIdFromKV(std::string_view node);
// The configuration's slot, else the first selected slot, else "add-node" without slots, else the
// first slot's key.
std::string pickActiveSlotKey(const core::CoreCfg& cfg, const std::vector<LoginedSlot>& slots);

// ---- switch ----
// After a switch dispatch, without the manager lock.
void finalizeSwitchNode(const CorePtr& active, std::string_view node, std::string_view account,
                        std::string_view space);
void finalizeSwitchFromEntry(const CorePtr& core, std::string_view node, std::string_view account,
                             std::string_view space);

// ---- neighbours (installed by the areas that own them; each may stay unset) ----
// Raises "OnLoginedNodesChanged" when a saved sign-in was removed.
void SetLoginedNodesChangedEmitter(void (*emit)(std::string_view operationId));
// Stops the process-wide app event queue (cold start).
void SetAppListenerQueueQuitter(void (*quit)());
void emitLoginedNodesChanged(std::string_view operationId);

// Callers of InitCoreFromInitJSON parked behind one that is still running.
size_t InitSdkCallsWaiting();

// Makes the manager the boundary's active-core source. The library's links (wiring) call it at
// load; tests that link the package statically call it themselves.
void InstallActiveCoreSource();

}  // namespace pc::api_impl::core_manager
