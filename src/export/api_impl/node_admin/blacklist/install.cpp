/*
 * Assigns the blacklist entry points to their slots in the core's admin call table, each wrapped
 * as a Body; the assignments are independent of one another, so their order does not matter.
 */
#include "export/api_impl/node_admin/blacklist/install.h"

#include "export/api_impl/core/instance/admin_calls.h"
#include "export/api_impl/node_admin/blacklist/blacklist_ops.h"

namespace pc::api_impl::blacklist {

void Install() {
  using Body = core::AdminCalls::Body;
  core::SetAdminCall(&core::AdminCalls::SearchBlackList, Body(&SearchBlackList));
  core::SetAdminCall(&core::AdminCalls::GetBlackListMemberCount, Body(&GetBlackListMemberCount));
  core::SetAdminCall(&core::AdminCalls::AddBlackListMember, Body(&AddBlackListMember));
  core::SetAdminCall(&core::AdminCalls::RemoveBlackListMember, Body(&RemoveBlackListMember));
}

}  // namespace pc::api_impl::blacklist
