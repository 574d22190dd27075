/*
 * Builds the host's unread-total answer from the instance's identity and one snapshot of its
 * joined spaces.
 */
#include "export/api_impl/conv/ops/unread_total.h"

#include "export/api_impl/conv/unread_reports/space_unread_report.h"

namespace pc::api_impl::conv_ops {

nlohmann::ordered_json buildTotalUnreadPullPayload(const core::CoreInstance* inst) {
  // The empty answer comes first, so the three keys are present, in this order, with or without an
  // instance.
  nlohmann::ordered_json out{{"totalUnreadCount", 0}, {"nodeId", ""}, {"spaces", nlohmann::ordered_json::array()}};
  if (!inst) return out;
  const auto identity = unread_reports::spaceUnreadIdentity(*inst);
  const auto snapshot = unread_reports::snapshotJoinedSpaceUnread(*inst);
  // Taken from the same snapshot as the counts below, not summed here.
  out["totalUnreadCount"] = snapshot.total;
  out["nodeId"] = identity.nodeId;
  // The counts are a map keyed by space id: listed in id order.
  for (const auto& [spaceId, count] : snapshot.counts) {
    out["spaces"].push_back({{"spaceId", spaceId}, {"unreadCount", count}});
  }
  return out;
}

}  // namespace pc::api_impl::conv_ops
