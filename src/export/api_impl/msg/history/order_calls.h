// The host's ordered history calls on one conversation: pages older than a cursor, pages newer than
// a cursor, and a window around an anchor message. Each page comes from the local store or, when
// the store's page is incomplete, from at most one server pull.
#pragma once

#include <string>

#include "export/api_impl/core/instance/core.h"
#include "export/api_intf/rlt_callback.h"

namespace pc::api_impl::msg_history {

void MsgGetOrderOldMsgList(core::Core& c, const std::string& params, const std::string& tId,
                           api_intf::RltCallbackPtr cb);
void MsgGetOrderNewMsgList(core::Core& c, const std::string& params, const std::string& tId,
                           api_intf::RltCallbackPtr cb);
void MsgGetOrderMidMsgList(core::Core& c, const std::string& params, const std::string& tId,
                           api_intf::RltCallbackPtr cb);

// Makes the core answer the three calls with the bodies above. The library's wiring runs it at
// load; idempotent.
void Install();

}  // namespace pc::api_impl::msg_history
