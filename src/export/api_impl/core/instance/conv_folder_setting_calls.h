// The custom folder settings calls are built in the custom folder area, which needs the platform
// session, the engine's store and the list items and so sits above this package; it installs its
// bodies here when the library loads. Until then the calls keep their default answers.
#pragma once

#include <functional>
#include <string>

#include "export/api_intf/rlt_callback.h"

namespace pc::api_impl::core {

class Core;

struct ConvFolderSettingCalls {
  using Body = std::function<void(Core&, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb)>;
  Body getSetting;
  Body setShowBar;
  Body setUnread;
  Body upsert;
  Body remove;
  Body sort;
  Body setPin;
};
void SetConvFolderSettingCalls(ConvFolderSettingCalls calls);

}  // namespace pc::api_impl::core
