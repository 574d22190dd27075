// The host's single-message and small batch operations (get, delete, revoke, forward, collect,
// clean, folder info) and its read-receipt calls. Calls over several items go on after a failed
// item and answer the last failure.
#pragma once

#include <expected>
#include <string>

#include "compat/vymodel/message.h"
#include "export/api_impl/core/instance/core.h"
#include "export/api_intf/rlt_callback.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::msg_ops {

#define PC_MSG_OP_BODY_DECLARE(name) \
  void name(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb);
PC_MSG_OP_CALL_NAMES(PC_MSG_OP_BODY_DECLARE)
#undef PC_MSG_OP_BODY_DECLARE

// The memo copy of a message: a forward draft in the user's own memo conversation of "main".
// 50121 without message, 50102 without a signed-in account, 50110 when no draft can be made.
std::expected<vymodel::Message, errs::Error> buildCollectMessage(const core::Core& c, const vymodel::Message* msg);

// Whether a clean asks for this device only: "1" or "true", trimmed, any letter case.
bool isLocalOnlyClean(std::string_view isLocal);

// Makes the core answer the calls with the bodies above and installs the read state into the
// message mapping, the history pages and the engine's read hook. The library's wiring runs it at load;
// idempotent.
void Install();

}  // namespace pc::api_impl::msg_ops
