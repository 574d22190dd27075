// The friendship calls of the host: end a friendship (FrdRemoveRelation), change a friend's remark
// (FrdUpdateRemark) and switch whether others need the user's approval to add them
// (FrdSetAddVerify). Each is one platform call in the call's space; the local steps after it (the
// friend list refresh, the single chat) never change the answer.
#pragma once

#include <string>

#include "export/api_impl/core/instance/core.h"
#include "export/api_intf/rlt_callback.h"

namespace pc::api_impl::friends {

void FrdRemoveRelation(core::Core& c, const std::string& params, const std::string& tId,
                       api_intf::RltCallbackPtr cb);
void FrdUpdateRemark(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb);
void FrdSetAddVerify(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb);

}  // namespace pc::api_impl::friends
