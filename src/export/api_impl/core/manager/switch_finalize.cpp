/*
 * Completes a switch to a slot whose core already exists: the instance gets its space, endpoints
 * and login state from the saved entry, the entry is marked selected in storage, and an engine
 * sign-in is queued if one is needed. The sign-in is not run here; it waits in the manager's
 * queue.
 */
#include "compat/session/logined_list.h"
#include "export/api_impl/core/manager/core_manager.h"
#include "export/api_impl/core/manager/module_log.h"
#include "export/api_impl/core/manager/session_restore.h"
#include "vylog/biz/biz.h"

namespace pc::api_impl::core_manager {
namespace {
constexpr std::string_view kSwitchOp = "switch-server";
}  // namespace

void finalizeSwitchNode(const CorePtr& active, std::string_view node, std::string_view account,
                        std::string_view space) {
  if (!active) {
    biz::ProcessWarn("", kModule, "core-mgr switch finalize skip activeNil nodeId=%v accountId=%v", node, account);
    return;
  }
  finalizeSwitchFromEntry(active, node, account, space);
}

void finalizeSwitchFromEntry(const CorePtr& c, std::string_view node, std::string_view account,
                             std::string_view space) {
  core::CoreInstance* inst = core::InstOf(c.get());
  if (!inst) {
    biz::ProcessWarn("", kModule, "core-mgr switch finalize skip activeNil nodeId=%v accountId=%v", node, account);
    return;
  }
  inst->applySlotSpace(space, true);
  biz::ProcessInfo("", kModule, "core-mgr switch finalize begin nodeId=%v accountId=%v spaceId=%v", node, account,
                   inst->uiSpaceId());
  auto entry = findLoginedEntry(node, account);
  if (!entry || !entry->IsValid()) {
    biz::ProcessWarn("", kModule, "core-mgr switch finalize skip missing entry nodeId=%v accountId=%v", node, account);
    // Without a valid entry there is nothing to bind or queue, yet the space applied above remains
    // in force.
    scheduleConversationSyncAfterAuth(c.get(), kSwitchOp);
    return;
  }
  hydrateEndpointsFromEntry(inst, *entry);
  // An instance already bound to this account keeps its current state, including its account
  // cache.
  if (!alreadyBoundToAccount(inst, account)) applyLoginStateFromEntry(inst, *entry);
  // A failed save is only logged; the switch goes on in memory.
  if (auto err = session::UpsertLoginedEntry(*entry, true)) {
    biz::ProcessWarn("", kModule, "core-mgr switch finalize mark selected failed err=%v nodeId=%v accountId=%v", err,
                     node, account);
  }
  // Must follow the login state step, because needsSessionRestore answers false for an instance
  // not marked signed in.
  safeQueueSwitchRestore(c, node, account, kSwitchOp);
  scheduleConversationSyncAfterAuth(c.get(), kSwitchOp);
  biz::ProcessInfo("", kModule, "core-mgr switch finalize finish nodeId=%v accountId=%v", node, account);
}

}  // namespace pc::api_impl::core_manager
