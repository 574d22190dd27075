// The message context menu as the host asks for it: the stored message in host form, the local
// conversation (has the user left it?) and the user's group role decide the entries. Reads only.
#pragma once

#include <string>

#include "export/api_impl/core/instance/core.h"

namespace pc::api_impl::operate_menu {

// The parameters echoed with "list" (always a list): empty when "msgId" or "convId" is missing or
// the message is not stored; the guard's text when not signed in, {"error": ...} without a space.
std::string MsgGetOperateListSync(core::Core& c, const std::string& params, const std::string& tId);

}  // namespace pc::api_impl::operate_menu
