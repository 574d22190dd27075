// The folder page calls are built in the folder area, which needs the engine runtime, the guards
// and the list-item mapping and so sits above this package; it installs its bodies here when the
// library loads. Until then the calls keep their default answers.
#pragma once

#include <functional>
#include <string>

#include "export/api_intf/rlt_callback.h"

namespace pc::api_impl::core {

class Core;

struct FolderPageCalls {
  using Body = std::function<void(Core&, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb)>;
  Body pageLoad;
  Body pageAction;
};
void SetFolderPageCalls(FolderPageCalls calls);

}  // namespace pc::api_impl::core
