// The host's batch-send calls: each runs on a task of its own, with the call's space bound to it
// when the parameters name one, and answers once.
#pragma once

#include <string>

#include "export/api_impl/core/instance/core.h"
#include "export/api_intf/rlt_callback.h"

namespace pc::api_impl::batch_send {

// The new task's id as bare text, once the task has run over every target.
void MsgBatchSend(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb);
void MsgBatchSendConvList(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb);
void MsgBatchSendTaskList(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb);
void MsgDeleteBatchSendTask(core::Core& c, const std::string& params, const std::string& tId,
                            api_intf::RltCallbackPtr cb);
// {"ok":true} once the stored task has run again.
void MsgContinueBatchSend(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb);

// Makes the core's batch-send calls answer with these bodies (the library's wiring does at load).
void Install();

}  // namespace pc::api_impl::batch_send
