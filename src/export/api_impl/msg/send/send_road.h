// The road of one outgoing host message to the engine's send queue. The host's call is answered
// once the message is queued; the delivery reaches the host later through the send's result sink.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "compat/vymodel/message.h"
#include "export/api_impl/core/guard/call_space.h"
#include "export/api_impl/core/instance/core.h"
#include "export/api_intf/rlt_callback.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::msg_send {

// The host call: guards, the call's space, decoding, the road, the answer {"msgId"}.
void MsgSend(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb);

// No error: the message is stored as sending and queued. The road may change the message (its id
// when it had none, its prompt, memos' space, a long text into a text file).
errs::Error sendVYMessage(core::Core* c, std::string_view tId, const std::shared_ptr<vymodel::Message>& msg);

// The message could not go out for want of a connection: stored failed when a record can be built,
// and reported failed through the send's sink.
void failSendNotConnected(core::Core* c, std::string_view tId, const std::shared_ptr<vymodel::Message>& msg);

// Memos are always sent in "main": the message's space is set and the running task bound to
// "main" until the binding is released (which restores the task's previous binding). Other
// messages: nothing, and an empty binding.
[[nodiscard]] guard::CallSpaceBinding bindMemosSendSpace(vymodel::Message& msg);

}  // namespace pc::api_impl::msg_send
