// What a successful sign-in does to the slots: the core that signed in takes the slot of its node
// and account, cores that held that slot are signed out and unregistered, other cores running the
// same account on the same node are signed out while they stay registered, and the "add-node" core
// goes away. The sign-in flow calls these around the engine sign-in, in this order:
//   safeDisconnectDuplicateAccountBeforeLogin, bindAccountCacheBeforeOmbrix, (session saved,
//   engine signed in), completeLoginSuccess, safeFinalizeLoginSlotAfterSuccess.
// The flow stops before completeLoginSuccess when the engine sign-in fails.
#pragma once

#include <optional>
#include <string_view>

#include "export/api_impl/core/instance/core.h"

namespace pc::api_impl::core_manager {

// ---- manager side (each takes the manager's write lock itself; engines are signed out after it) ----
// Signs out, with reason "login-dedup", every other core of the same account on the node (or under
// "add-node"), before the new engine signs in. Those slots stay registered. Nothing for a blank
// node or account.
void safeDisconnectDuplicateAccountBeforeLogin(const core::CorePtr& core, std::string_view node,
                                               std::string_view account);
// Registers the core under "<node>_<account>" and makes it active, replacing and signing out a core
// that held that slot, dropping the "add-node" core and signing out other cores of the account on
// the node. Nothing changes when the core is no longer the active one (the host switched meanwhile)
// or when node or account is blank.
void safeFinalizeLoginSlotAfterSuccess(const core::CorePtr& core, std::string_view node, std::string_view account,
                                       std::string_view operationId);

// ---- instance side (instance lock only; nothing without an instance) ----
// The account and a copy of the cache (none clears an earlier one) before the engine signs in.
void bindAccountCacheBeforeOmbrix(core::CoreInstance* inst, std::string_view account,
                                  const std::optional<core::accountCache>& cache);
// After the engine signed in: the account, the signed-in mark, the cache when the instance has
// none yet (an existing cache is kept), the cache's version stored as the account's own version,
// and the own avatar copied into the conversation engine.
void completeLoginSuccess(core::CoreInstance* inst, std::string_view account,
                          const std::optional<core::accountCache>& cache);

}  // namespace pc::api_impl::core_manager
