// Changed messages toward the host: a message whose state moved (sent, failed) is raised as
// OnMessageChanged on the instance's event queue.
#pragma once

#include <string>

#include "compat/vymodel/message.h"
#include "export/api_impl/core/instance/core_instance.h"
#include "pkg/db/model_struct/local_chat_log.h"

namespace pc::api_impl::msg_send {

inline constexpr int16_t kHostStatusSending = 1;
inline constexpr int16_t kHostStatusSent = 2;
inline constexpr int16_t kHostStatusFailed = 3;

// Stamps the space (memos "main", else the instance's current space when the message has none)
// and queues OnMessageChanged with the message's JSON.
void emitVYMessageChanged(core::CoreInstance& inst, const vymodel::Message& message);
// A stored row the engine marked failed on its own (a send left over from an earlier run), raised
// with status 3 for the selected node; nothing when the row maps to no host message.
void emitLocalMsgFailed(core::CoreInstance& inst, const std::string& tId, const model_struct::LocalChatLog& row);

}  // namespace pc::api_impl::msg_send
