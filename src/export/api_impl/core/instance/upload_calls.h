// The avatar upload and the diagnostics upload need the object upload and the log folders, which
// are built in an area above this package; that area installs its bodies here when the library
// loads. Until then the calls keep their default answers.
#pragma once

#include <functional>
#include <string>

#include "export/api_intf/rlt_callback.h"

namespace pc::api_impl::core {

class Core;

struct UploadCalls {
  using Body = std::function<void(Core&, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb)>;
  Body uploadAvatar;
  Body uploadLatestLog;
};
void SetUploadCalls(UploadCalls calls);

}  // namespace pc::api_impl::core
