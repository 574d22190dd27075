// "OnMessageReadReceiptReceived": a message's peer-read mark rose (the engine raised it from the
// user's other devices, or a group read list brought it up to date).
#pragma once

#include <cstdint>
#include <string>

#include "export/api_impl/core/instance/core_instance.h"

namespace pc::api_impl::peer_read {

// {"list":[{msgId, peerRead, nodeId, spaceId, convId, convType}]}: the node selected by the
// instance, the space bound to the calling task else the one the host shows.
std::string readReceiptPayload(const core::CoreInstance& inst, int32_t convType, const std::string& convId,
                               const std::string& msgId, int64_t peerRead);

// Queued on the instance's event queue; nothing without a message id or a mark.
void emitMessageReadReceipt(core::CoreInstance& inst, int32_t convType, const std::string& convId,
                            const std::string& msgId, int64_t peerRead);

}  // namespace pc::api_impl::peer_read
