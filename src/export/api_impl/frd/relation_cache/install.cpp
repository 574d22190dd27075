/*
 * Plugs three relation cache functions into the seams through which neighbouring areas call them:
 * loading the caches, rebuilding the show marks and remembering a message's sender. The instance
 * comes with each call, so no state is kept here.
 */
#include "export/api_impl/frd/relation_cache/install.h"

#include "export/api_impl/conv/watermark/watermark_seams.h"
#include "export/api_impl/core/runtime/neighbour_seams.h"
#include "export/api_impl/frd/relation_cache/relation_cache.h"
#include "export/api_impl/msg/history/history_seams.h"

namespace pc::api_impl::relation_cache {

void Install() {
  engine_runtime::installNeighbour(&engine_runtime::NeighbourSeams::loadPersistedRelationCaches,
                                   std::function<void(CoreInstance&)>(&loadPersistedRelationCaches));
  conv_watermark::installWatermarkSeam(
      &conv_watermark::WatermarkSeams::rebuildSelectedSpaceShowMarkMapIfCurrent,
      std::function<void(CoreInstance&, const std::string&, const std::string&)>(
          [](CoreInstance& inst, const std::string& nodeId, const std::string& spaceId) {
            rebuildSelectedSpaceShowMarkMapIfCurrent(inst, nodeId, spaceId);
          }));
  msg_history::installHistorySeam(
      &msg_history::HistorySeams::applyRelationAccountFromGroupMsg,
      std::function<void(CoreInstance&, const sdk_struct::MsgStruct&)>(
          [](CoreInstance& inst, const sdk_struct::MsgStruct& msg) {
            // Only the sender's id, nickname and avatar are passed on, which keeps the message
            // type out of the relation cache's interface. A message with neither nickname nor
            // avatar changes nothing there.
            applyRelationAccountFromGroupMsg(inst, msg.SendID, msg.SenderNickname, msg.SenderAvatarRef());
          }));
}

}  // namespace pc::api_impl::relation_cache
