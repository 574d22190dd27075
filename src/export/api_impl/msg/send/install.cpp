/*
 * Fills the slots through which other areas reach this one: the core's message calls, the prompt
 * step of the message mapping and three hooks of the engine runtime. No message is mapped or sent
 * while it runs; it only registers functions, some wrapped in a lambda that adapts the arguments.
 */
#include "export/api_impl/msg/send/install.h"

#include "export/api_impl/core/instance/message_calls.h"
#include "export/api_impl/core/runtime/neighbour_seams.h"
#include "export/api_impl/msg/prompt/stored_prompt.h"
#include "export/api_impl/msg/send/instance_map.h"
#include "export/api_impl/msg/send/map_seams.h"
#include "export/api_impl/msg/send/message_events.h"
#include "export/api_impl/msg/send/send_road.h"

namespace pc::api_impl::msg_send {

void Install() {
  core::MessageCalls calls;
  calls.msgSend = &MsgSend;
  core::SetMessageCalls(std::move(calls));

  // The step type is deduced from both arguments, so the lambda must be wrapped in MessageStep to
  // compile. The instance is dropped because the prompt is filled from the record alone.
  installMapSeam(&MapSeams::fillPromptFromLocalEx,
                 MessageStep([](core::CoreInstance*, vymodel::Message& out, const sdk_struct::MsgStruct& rec) {
                   msg_prompt::fillPromptFromLocalEx(out, rec);
                 }));

  using engine_runtime::NeighbourSeams;
  // The hook passes the instance by reference while the mapper takes a pointer, hence the adapter.
  engine_runtime::installNeighbour(
      &NeighbourSeams::ombrixMessageToVY,
      std::function<std::optional<vymodel::Message>(core::CoreInstance&, const std::string&)>(
          [](core::CoreInstance& inst, const std::string& json) { return ombrixMessageToVY(&inst, json); }));
  engine_runtime::installNeighbour(
      &NeighbourSeams::emitLocalMsgFailed,
      std::function<void(core::CoreInstance&, const std::string&, const model_struct::LocalChatLog&)>(
          &emitLocalMsgFailed));
  engine_runtime::installNeighbour(&NeighbourSeams::emitVYMessageChanged,
                                   std::function<void(core::CoreInstance&, const vymodel::Message&)>(
                                       &emitVYMessageChanged));
}

}  // namespace pc::api_impl::msg_send
