/*
 * Keeps two marks per group conversation, read by some and read by all, and lifts a page's own
 * messages to them. The page's highest sequences are gathered first and merged into the stored
 * marks under the lock; a copy is then applied outside it.
 */
#include "export/api_impl/msg/peer_read/group_watermark.h"

#include <algorithm>
#include <mutex>

#include "export/api_impl/msg/peer_read/c2c_watermark.h"

namespace pc::api_impl::peer_read {

void applyGroupPeerReadWatermark(core::CoreInstance* inst, const std::string& spaceId, int32_t convType,
                                 const std::string& convId, std::vector<vymodel::Message>& msgs) {
  if (!inst || spaceId.empty() || convId.empty() || convType != kConvGroup || msgs.empty()) return;
  int64_t partial = 0;
  int64_t all = 0;
  for (const auto& m : msgs) {
    if (!m.isSelf || m.tSeq <= 0) continue;
    if (m.peerRead == kPeerReadSome) partial = std::max(partial, m.tSeq);
    if (m.peerRead == kPeerReadAll) all = std::max(all, m.tSeq);
  }
  core::grpPeerReadMark mark;
  {
    std::lock_guard lock(inst->grpPeerReadMu);
    core::grpPeerReadMark& stored = inst->grpPeerReadMaxSeq[c2cPeerReadKey(spaceId, convType, convId)];
    stored.partialMax = std::max(stored.partialMax, partial);
    stored.allReadMax = std::max(stored.allReadMax, all);
    mark = stored;
  }
  if (mark.partialMax <= 0 && mark.allReadMax <= 0) return;
  for (auto& m : msgs) {
    if (!m.isSelf || !m.needReadReceipt || m.tSeq <= 0) continue;
    // The all-read mark is tested first because it is the stronger state: with all-read 30 and
    // partial 50, sequence 28 becomes 3, 45 becomes at least 2, and 51 stays.
    if (mark.allReadMax >= m.tSeq) {
      if (m.peerRead < kPeerReadAll) m.peerRead = kPeerReadAll;
    } else if (mark.partialMax >= m.tSeq && m.peerRead < kPeerReadSome) {
      m.peerRead = kPeerReadSome;
    }
  }
}

void clearGrpPeerReadMaxSeq(core::CoreInstance& inst) {
  std::lock_guard lock(inst.grpPeerReadMu);
  inst.grpPeerReadMaxSeq.clear();
}

}  // namespace pc::api_impl::peer_read
