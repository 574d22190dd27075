/*
 * Connects the message operations and the read state to the modules that call them through
 * replaceable slots. Install fills the core's call table from the shared name list, then hands the
 * read functions to the send mapping, the history pages and the engine's neighbour hooks. Those
 * modules reach the code through the slots, so it must run before they need it.
 */
#include <functional>
#include <string>
#include <vector>

#include "export/api_impl/core/instance/message_calls.h"
#include "export/api_impl/core/runtime/neighbour_seams.h"
#include "export/api_impl/msg/history/history_seams.h"
#include "export/api_impl/msg/ops/msg_ops.h"
#include "export/api_impl/msg/peer_read/c2c_watermark.h"
#include "export/api_impl/msg/peer_read/read_fields.h"
#include "export/api_impl/msg/peer_read/read_receipt_event.h"
#include "export/api_impl/msg/send/map_seams.h"

namespace pc::api_impl::msg_ops {

void Install() {
// One name picks both the table's member and the function in this namespace, so a name added to
// the list needs both to compile.
#define PC_MSG_OP_INSTALL(name) core::SetMessageOpCall(&core::MessageOpCalls::name, &name);
  PC_MSG_OP_CALL_NAMES(PC_MSG_OP_INSTALL)
#undef PC_MSG_OP_INSTALL

  msg_send::installMapSeam(&msg_send::MapSeams::fillReadFields,
                           msg_send::MessageStep(&peer_read::fillReadFields));
  msg_history::installHistorySeam(
      &msg_history::HistorySeams::applyC2CPeerReadWatermark,
      msg_history::HistorySeams::PeerReadStep([](core::CoreInstance& inst, const std::string& spaceId,
                                                 int32_t convType, const std::string& convId,
                                                 std::vector<vymodel::Message>& msgs) {
        // The slot passes the instance by reference while the function takes a pointer, hence the
        // lambda.
        peer_read::applyC2CPeerReadWatermark(&inst, spaceId, convType, convId, msgs);
      }));
  engine_runtime::installNeighbour(
      &engine_runtime::NeighbourSeams::emitMessageReadReceipt,
      std::function<void(core::CoreInstance&, int32_t, const std::string&, const std::string&, int64_t)>(
          &peer_read::emitMessageReadReceipt));
}

}  // namespace pc::api_impl::msg_ops
