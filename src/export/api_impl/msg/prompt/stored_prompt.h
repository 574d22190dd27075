// A message's prompt kept in its local extension, so that it survives restarts: saved when a send
// fails, removed when the message is sent again, shown re-translated whenever the message is mapped.
// Saving and removing report nothing to anyone: the message itself still carries its prompt.
#pragma once

#include <cstdint>
#include <string_view>

#include "compat/vymodel/message.h"
#include "export/api_impl/core/instance/core_instance.h"
#include "sdk_struct/msg_struct.h"

namespace pc::api_impl::msg_prompt {

// Puts the prompt of (code, text) on the message (possibly none, which removes an earlier one) and,
// with an instance, saves it under the message id as operation id ("msg-prompt" without one).
void attachSendFailPrompt(core::CoreInstance* inst, vymodel::Message& msg, int32_t code, std::string_view text);
// Stores a copy of the message's prompt (or none) in its local extension.
void persistMessagePrompt(core::CoreInstance* inst, std::string_view tId, const vymodel::Message& msg);
// The message loses its prompt and, with an instance, so does its stored local extension.
void clearMessagePrompt(core::CoreInstance* inst, std::string_view tId, vymodel::Message& msg);
// The prompt of the record's local extension, as shown now, becomes the host message's.
void fillPromptFromLocalEx(vymodel::Message& out, const sdk_struct::MsgStruct& rec);

}  // namespace pc::api_impl::msg_prompt
