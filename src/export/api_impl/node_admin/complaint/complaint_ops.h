// The bodies of the complaint calls and of ObjectUploadLocal: each guards the call, then runs on a
// worker task of its own and answers through the result callback.
#pragma once

#include <string>

#include "export/api_impl/core/instance/core.h"
#include "export/api_intf/rlt_callback.h"

namespace pc::api_impl::complaint {

inline constexpr const char* kSubmitPath = "/platform/space/complaint/submit";
inline constexpr const char* kListPath = "/platform/space/complaint/list";
inline constexpr const char* kGetPath = "/platform/space/complaint/get";
inline constexpr const char* kRevokePath = "/platform/space/complaint/revoke";

void ComplaintSubmit(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb);
void ComplaintList(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb);
void ComplaintGet(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb);
void ComplaintRevoke(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb);
void ObjectUploadLocal(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb);

}  // namespace pc::api_impl::complaint
