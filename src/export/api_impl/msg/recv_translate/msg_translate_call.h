// The host's own request to translate a message: any message, whatever its status, owner or the
// conversation's switch, through the same in-flight guard and run as automatic translation.
#pragma once

#include <string>

#include "export/api_impl/core/instance/core.h"
#include "export/api_intf/rlt_callback.h"

namespace pc::api_impl::msg_recv_translate {

// {"message": host Message, "spaceId"?}: the final TranslateItem; status 2 without a run for a
// blank text; the host's own item ("null" without one) while the message is in flight; 50110 for
// a message without "spaceId".
void MsgTranslate(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb);

}  // namespace pc::api_impl::msg_recv_translate
