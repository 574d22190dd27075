/*
 * Keeps one read mark per single conversation on the instance and applies it to pages of messages.
 * A page first feeds its own read messages into the stored mark under the lock, then is marked
 * from a copy of the result. The key function also serves the group marks.
 */
#include "export/api_impl/msg/peer_read/c2c_watermark.h"

#include <algorithm>
#include <mutex>

#include "export/api_impl/msg/peer_read/read_fields.h"

namespace pc::api_impl::peer_read {
std::string c2cPeerReadKey(std::string_view spaceId, int32_t convType, std::string_view convId) {
  std::string key(spaceId);
  key += '|';
  key += std::to_string(convType);
  key += ':';
  key += convId;
  return key;
}

void applyC2CPeerReadWatermark(core::CoreInstance* inst, const std::string& spaceId, int32_t convType,
                               const std::string& convId, std::vector<vymodel::Message>& msgs) {
  if (!inst || spaceId.empty() || convId.empty() || convType != kConvSingle || msgs.empty()) return;
  int64_t pageMark = 0;
  for (const auto& m : msgs) {
    if (m.isSelf && m.peerRead == kPeerReadAll && m.tSeq > 0) pageMark = std::max(pageMark, m.tSeq);
  }
  int64_t mark = 0;
  {
    std::lock_guard lock(inst->c2cPeerReadMu);
    int64_t& stored = inst->c2cPeerReadMaxSeq[c2cPeerReadKey(spaceId, convType, convId)];
    if (stored < pageMark) stored = pageMark;
    mark = stored;
  }
  if (mark <= 0) return;
  for (auto& m : msgs) {
    // With a mark of 40, own messages 38 and 40 become read and 41 stays as it is.
    if (m.isSelf && m.needReadReceipt && m.tSeq > 0 && m.tSeq <= mark) m.peerRead = kPeerReadAll;
  }
}

}  // namespace pc::api_impl::peer_read
