// Roles read from the group relation kept with the local group conversation.
#pragma once

#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "export/api_impl/core/instance/core_instance.h"
#include "pkg/ccontext/context.h"

namespace pc::api_impl::group_conv {

struct GroupRoleOf {
  int32_t role = 20;
  bool manager = false;  // owner or administrator
};

// The account's role by the holder's relation (when it carries one), else the stored one; 20
// without a relation or for a blank account.
GroupRoleOf resolveAccountRoleFromConvStaff(core::CoreInstance& inst, const ccontext::ContextPtr& ctx,
                                            std::string_view groupId, const nlohmann::json& holder,
                                            std::string_view accountId);
// The same for the own account.
GroupRoleOf resolveMyRoleFromConvStaff(core::CoreInstance& inst, const ccontext::ContextPtr& ctx,
                                       std::string_view groupId, const nlohmann::json& holder = nullptr);

}  // namespace pc::api_impl::group_conv
