#include "export/api_impl/blacklist/install.h"

#include "export/api_impl/blacklist/blacklist_ops.h"
#include "export/api_impl/core/admin_calls.h"

namespace pc::api_impl::blacklist {

void Install() {
  using Body = core::AdminCalls::Body;
  core::SetAdminCall(&core::AdminCalls::SearchBlackList, Body(&SearchBlackList));
  core::SetAdminCall(&core::AdminCalls::GetBlackListMemberCount, Body(&GetBlackListMemberCount));
  core::SetAdminCall(&core::AdminCalls::AddBlackListMember, Body(&AddBlackListMember));
  core::SetAdminCall(&core::AdminCalls::RemoveBlackListMember, Body(&RemoveBlackListMember));
}

}  // namespace pc::api_impl::blacklist
