// The bodies of the system calls installed into the call interface (install.h).
#pragma once

#include <string>
#include <string_view>

#include "export/api_impl/core/instance/core.h"
#include "export/api_intf/rlt_callback.h"

namespace pc::api_impl::system_calls {

void systemGetAnnounce(const core::Core* c, const std::string& params, const std::string& tId,
                       const api_intf::RltCallbackPtr& cb);
void getJumpUrl(const core::Core* c, const std::string& params, const std::string& tId,
                const api_intf::RltCallbackPtr& cb);

std::string resGetImageDataSync(const core::Core* c, const std::string& params, const std::string& tId);
std::string resGetThemeSync(const core::Core* c, const std::string& params, const std::string& tId);
std::string resGetEmojiInfosSync(const core::Core* c, const std::string& params, const std::string& tId);

// The call interface's language package: the same text as the process-wide export.
std::string getLanguagePackageSync(const core::Core* c, const std::string& params, const std::string& tId);
// The remote configuration's language package ("core" / "languagePackage"), stored and applied
// when there is one.
void refreshLanguagePackageFromRemote();

}  // namespace pc::api_impl::system_calls
