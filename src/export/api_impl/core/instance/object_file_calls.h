// The avatar calls and the host's local object download fetch object-store files into local caches;
// they need the object download and the providers, which are built in areas above this package.
// Those areas install their bodies here when the library loads. Until then the calls keep their
// default answers.
#pragma once

#include <functional>
#include <string>

#include "export/api_intf/rlt_callback.h"

namespace pc::api_impl::core {

class Core;

struct AvatarCalls {
  std::function<void(Core&, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb)> getAvatar;
  std::function<std::string(Core&, const std::string& params, const std::string& tId)> getLocalAvatarSync;
};
void SetAvatarCalls(AvatarCalls calls);

struct ObjectDownloadCalls {
  std::function<void(Core&, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb)>
      objectDownloadLocal;
};
void SetObjectDownloadCalls(ObjectDownloadCalls calls);

}  // namespace pc::api_impl::core
