/*
 * Turns one message's peer-read mark into the host event's JSON and queues it for the listener,
 * with the payload copied into the callback so that it outlives this call.
 */
#include "export/api_impl/msg/peer_read/read_receipt_event.h"

#include <nlohmann/json.hpp>

#include "export/api_impl/listener/host/event_queues.h"
#include "pkg/ccontext/notify_space.h"

namespace pc::api_impl::peer_read {

std::string readReceiptPayload(const core::CoreInstance& inst, int32_t convType, const std::string& convId,
                               const std::string& msgId, int64_t peerRead) {
  const std::string space = inst.currentSpaceId();
  const nlohmann::json item = {{"msgId", msgId},   {"peerRead", static_cast<int16_t>(peerRead)},
                               {"nodeId", inst.selectNodeId()}, {"spaceId", space},
                               {"convId", convId}, {"convType", convType}};
  // Invalid UTF-8 in an id is replaced instead of making dump throw, so the event still goes out.
  std::string payload =
      nlohmann::json{{"list", nlohmann::json::array({item})}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return payload.empty() ? "{}" : payload;
}

void emitMessageReadReceipt(core::CoreInstance& inst, int32_t convType, const std::string& convId,
                            const std::string& msgId, int64_t peerRead) {
  if (msgId.empty() || peerRead == 0) return;
  // Locking the weak pointer gives null when no shared_ptr owns the instance any more, where
  // shared_from_this would throw; the event is then dropped.
  auto self = inst.weak_from_this().lock();
  if (!self) return;
  std::string payload = readReceiptPayload(inst, convType, convId, msgId, peerRead);
  listener::emitListener(self, "OnMessageReadReceiptReceived", payload, [payload](const listener::ListenerPtr& l) {
    l->OnMessageReadReceiptReceived(payload, "");
  });
}

}  // namespace pc::api_impl::peer_read
