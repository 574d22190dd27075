// The manager's state and the operations that run while its write lock is held. For the
// manager's own files and for the sign-in slot finalisation, which changes slots under the same
// lock; everything else goes through core_manager.h.
#pragma once

#include <map>
#include <shared_mutex>
#include <string>
#include <vector>

#include "compat/session/records.h"
#include "export/api_impl/core/instance/core.h"

namespace pc::api_impl::core_manager {

struct pendingSessionRestore {
  core::CorePtr core;
  session::LoginedAccountEntry entry;
};

struct pendingCoreCleanup {
  core::CorePtr core;
  std::string slotKey;
  std::string reason;
  bool detachQueue = true;
};

struct coreManager {
  std::shared_mutex mu;  // guards every other field
  std::map<std::string, core::CorePtr> slots;
  std::string activeKey;
  std::vector<pendingSessionRestore> pendingRestores;
  std::vector<pendingCoreCleanup> pendingCleanups;
  // A saved sign-in was removed under the lock; the change event is raised once it is released
  // (the event's queue asks the manager for the active core).
  bool loginedNodesChanged = false;
};

// The one process-wide manager.
coreManager& theManager();

// ---- under the write lock ----
// Registers `core` under `key`. A key the core held before is dropped (activeKey follows it), so
// life-cycle changes never reach one core twice; a different core that held `key` and is not
// registered elsewhere is queued for cleanup ("remove-core").
void _innerRegisterCore(coreManager& m, const std::string& key, const core::CorePtr& core);
// Queues the cleanup of the core under key and removes the slot; clears activeKey when it was key.
void _innerRemoveCore(coreManager& m, const std::string& key, const std::string& reason);
void _innerTeardownAll(coreManager& m);
// NewCore plus the active core's host listener; not registered.
core::CorePtr _innerNewCore(coreManager& m, const core::CoreCfgPtr& cfg);
// Queues a restore when the entry is valid and the instance could be prepared from it.
void _innerPrepareCoreLoginFromEntry(coreManager& m, const core::CorePtr& core,
                                     const std::optional<session::LoginedAccountEntry>& entry);
// Queues a local engine sign-out ("login-dedup", queue kept, slot kept) for every other core whose
// account is `account` and whose slot is "add-node" or one of `node`'s ("<node>_...").
void _innerQueueDisconnectDuplicateAccountOmbrix(coreManager& m, const std::string& node, const std::string& account,
                                                 const core::CorePtr& keep);
core::CorePtr _innerActiveCore(const coreManager& m);
std::string _innerStateText(const coreManager& m);

// ---- after the lock ----
void flushPendingCoreCleanups(const std::vector<pendingCoreCleanup>& list);

}  // namespace pc::api_impl::core_manager
