// The host operations on the joined-space cache of the core's slot.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "export/api_impl/core/instance/core.h"
#include "export/api_impl/space/joined/snapshot.h"
#include "export/api_intf/rlt_callback.h"

namespace pc::api_impl::core_ops {

struct JoinedSlot {
  std::string nodeId;
  std::string accountId;
};
// The trimmed selected node; the routing account, else the trimmed selected account.
JoinedSlot joinedSpaceSlotOf(const core::CoreInstance* inst);

std::string GetJoinedSpaceCache(const core::Core* c, const std::string& params, const std::string& tId);
void NodeJoinedSpaceList(const core::Core* c, const std::string& params, const std::string& tId,
                         const api_intf::RltCallbackPtr& cb);

// Per-space unread counts of the slot; empty until the unread area installs its source.
using JoinedSpaceUnreadSource = std::map<std::string, int32_t> (*)(const core::CoreInstance& inst,
                                                                   const JoinedSlot& slot);
void SetJoinedSpaceUnreadSource(JoinedSpaceUnreadSource source);
// What follows a refresh on the instance (translation languages, background backfill, forced
// unread report); nothing until those areas install it.
using JoinedSpaceRefreshedHook = void (*)(const core::CoreInstancePtr& inst, const joined_space::Json& decoded,
                                          const std::string& operationId);
void SetJoinedSpaceRefreshedHook(JoinedSpaceRefreshedHook hook);

}  // namespace pc::api_impl::core_ops
