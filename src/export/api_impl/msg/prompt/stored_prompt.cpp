/*
 * Moves prompts between a message in memory and its stored local extension. Attaching and clearing
 * change the message first and then the extension, and the result of the store call is dropped.
 * Reading back goes through refreshPromptForDisplay, so the text follows the current language.
 */
#include "export/api_impl/msg/prompt/stored_prompt.h"

#include <string>

#include "export/api_impl/msg/ex/vy_message_ex.h"
#include "export/api_impl/msg/local_ex/local_ex_store.h"
#include "export/api_impl/msg/prompt/send_prompt.h"

namespace pc::api_impl::msg_prompt {
namespace {

constexpr std::string_view kPromptOperation = "msg-prompt";

}  // namespace

void attachSendFailPrompt(core::CoreInstance* inst, vymodel::Message& msg, int32_t code, std::string_view text) {
  msg.prompt = buildSendFailPrompt(code, text, msg);
  if (!inst) return;
  persistMessagePrompt(inst, msg.msgId.empty() ? kPromptOperation : std::string_view(msg.msgId), msg);
}

void persistMessagePrompt(core::CoreInstance* inst, std::string_view tId, const vymodel::Message& msg) {
  // The mutator sets the prompt field alone and leaves the extension's other fields as they are.
  const std::optional<vymodel::Prompt> prompt = msg.prompt;
  (void)msg_local_ex::mutateMessageLocalEx(inst, tId, msg, [&prompt](msg_ex::VYMessageEx& ex) { ex.prompt = prompt; });
}

void clearMessagePrompt(core::CoreInstance* inst, std::string_view tId, vymodel::Message& msg) {
  msg.prompt.reset();
  if (!inst) return;
  (void)msg_local_ex::mutateMessageLocalEx(inst, tId, msg, [](msg_ex::VYMessageEx& ex) { ex.prompt.reset(); });
}

void fillPromptFromLocalEx(vymodel::Message& out, const sdk_struct::MsgStruct& rec) {
  const auto ex = msg_ex::parseVYLocalExFromMessage(&rec);
  if (!ex || !ex->prompt) return;
  // `out` must already have its conversation id and type, because a blocked-words prompt rebuilds
  // its report link from them.
  out.prompt = refreshPromptForDisplay(ex->prompt, out);
}

}  // namespace pc::api_impl::msg_prompt
