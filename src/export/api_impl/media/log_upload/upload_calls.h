// The host's UploadAvatar and UploadLatestLog, and their installation into the call interface
// (done at load by the library's wiring; tests that link the package statically call it themselves).
#pragma once

#include <string>

#include "export/api_impl/core/instance/core.h"
#include "export/api_intf/rlt_callback.h"

namespace pc::api_impl::log_upload_service {

// One part covering the whole file: 50110 for a blank path, 50126 for a missing file (before any
// request), 50102 without an access token; answers the public address and the object's reference.
void UploadAvatar(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb);
// The parameters are not read; answers uploadLatestLogSync.
void UploadLatestLog(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb);

void Install();

}  // namespace pc::api_impl::log_upload_service
