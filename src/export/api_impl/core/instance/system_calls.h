// The system calls of the call interface that the host reaches without a message or a
// conversation (version comparison, time formatting, screen capture, the space announcement, jump
// addresses, built-in resources, the language package) are built above this package; that area
// installs its bodies here when the library loads. Until then the calls keep their default answers.
#pragma once

#include <string>

#include "export/api_intf/rlt_callback.h"

namespace pc::api_impl::core {

class Core;

struct SystemCalls {
  using Async = void (*)(const Core* core, const std::string& params, const std::string& tId,
                         const api_intf::RltCallbackPtr& cb);
  using Sync = std::string (*)(const Core* core, const std::string& params, const std::string& tId);
  Async systemVersionGreater = nullptr;
  Async systemVersionGreaterEqual = nullptr;
  Sync timeFormat = nullptr;
  Async systemGetAnnounce = nullptr;
  Async getJumpUrl = nullptr;
  Sync systemGetDisplayInfos = nullptr;
  Sync systemCaptureDisplay = nullptr;
  Sync systemCheckScreenCapturePermission = nullptr;
  Sync resGetImageData = nullptr;
  Sync resGetTheme = nullptr;
  Sync resGetEmojiInfos = nullptr;
  Sync getLanguagePackage = nullptr;
};
void SetSystemCalls(const SystemCalls& calls);

}  // namespace pc::api_impl::core
