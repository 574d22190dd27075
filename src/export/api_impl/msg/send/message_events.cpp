/*
 * Raises changed messages to the listener as JSON. A failed stored row is first converted to an
 * engine record and mapped to its host form, then takes the same path as any other message: stamp
 * the space, serialise, queue the event.
 */
#include "export/api_impl/msg/send/message_events.h"

#include <utility>

#include "export/api_impl/core/runtime/bridge_payloads.h"
#include "export/api_impl/listener/host/event_queues.h"
#include "export/api_impl/msg/send/instance_map.h"
#include "pkg/converter/converter.h"

namespace pc::api_impl::msg_send {

void emitVYMessageChanged(core::CoreInstance& inst, const vymodel::Message& message) {
  vymodel::Message stamped = message;
  engine_runtime::stampMessageSpaceId(inst, stamped);
  std::string payload = engine_runtime::marshalMessage(stamped);
  // The instance must be owned by a shared_ptr for shared_from_this to work. The callback carries
  // its own copy of the payload, so it does not depend on this call's locals.
  listener::emitListener(inst.shared_from_this(), "OnMessageChanged", payload,
                         [payload](const listener::ListenerPtr& l) {
                           if (l) l->OnMessageChanged(payload, "");
                         });
}

void emitLocalMsgFailed(core::CoreInstance& inst, const std::string& tId, const model_struct::LocalChatLog& row) {
  (void)tId;
  const sdk_struct::MsgStruct msg = converter::LocalChatLogToMsgStruct(row);
  auto host = msgStructToVYMessageWithRemind(&inst, inst.selectNodeId(), row.ConvType, row.ConvId, &msg, nullptr);
  if (!host) return;
  // Set after the mapping, so it overrides whatever status the row itself mapped to.
  host->status = kHostStatusFailed;
  emitVYMessageChanged(inst, *host);
}

}  // namespace pc::api_impl::msg_send
