// The friend request calls of the host: send a request (FrdApply), agree to or reject one
// (FrdAgreeApply, FrdRejectApply), delete a request record (FrdDeleteApplyInfo) and read the page
// of requests (FrdGetApplyResult). Each is one platform call in the call's space; a request that
// may have made a friend refreshes the friend list from its last baseline.
#pragma once

#include <string>

#include "export/api_impl/core/instance/core.h"
#include "export/api_intf/rlt_callback.h"

namespace pc::api_impl::friends {

void FrdApply(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb);
void FrdAgreeApply(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb);
void FrdRejectApply(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb);
void FrdDeleteApplyInfo(core::Core& c, const std::string& params, const std::string& tId,
                        api_intf::RltCallbackPtr cb);
void FrdGetApplyResult(core::Core& c, const std::string& params, const std::string& tId,
                       api_intf::RltCallbackPtr cb);

}  // namespace pc::api_impl::friends
