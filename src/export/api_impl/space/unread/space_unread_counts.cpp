#include "export/api_impl/space/unread/space_unread_counts.h"

#include <algorithm>
#include <limits>

#include "tools/text/text.h"

namespace pc::api_impl::space_unread {
namespace {

constexpr int32_t kMemos = 200;
constexpr int32_t kSelfCmdSync = 999;
constexpr int32_t kMutedFrom = 2;
constexpr int32_t kStatusUncounted = 3;
constexpr int64_t kCountMax = std::numeric_limits<int32_t>::max();

std::string badgeSpace(std::string_view spaceId) {
  std::string space = text::Trimmed(spaceId);
  return space.empty() ? std::string("main") : space;
}

}  // namespace

int32_t spaceBadgeContribution(const model_struct::LocalConversation* row) {
  if (!row) return 0;
  if (row->ConvType == kMemos || row->ConvType == kSelfCmdSync || row->RecvOpt >= kMutedFrom ||
      row->LastMsgSendTime <= 0 || row->HideTime > row->LastMsgSendTime || row->Status == kStatusUncounted) {
    return 0;
  }
  const int64_t base = std::max({row->ReadUiSeq, row->SelfClearUiSeq, row->JoinUiSeq, row->SysClearUiSeq});
  int64_t count = row->MaxUiSeq > base ? row->MaxUiSeq - base : 0;
  if (count == 0 && row->MarkUnread) count = 1;
  return static_cast<int32_t>(std::min(count, kCountMax));
}

void applyActiveSpaceExclusion(SpaceCounts& counts, std::string_view selectedSpaceId,
                               const model_struct::LocalConversation* active) {
  if (!active) return;
  const std::string selected = badgeSpace(selectedSpaceId);
  if (badgeSpace(active->SpaceId) != selected) return;
  auto it = counts.find(selected);
  if (it == counts.end()) return;
  const int64_t contribution = spaceBadgeContribution(active);
  const int64_t extra = contribution > 0 && active->MarkUnread ? 1 : 0;
  it->second = static_cast<int32_t>(std::max<int64_t>(0, it->second - contribution + extra));
}

std::set<std::string> joinedBadgeSpaces(const std::vector<std::string>& joinedSpaceIds) {
  std::set<std::string> out{"main"};
  for (const auto& id : joinedSpaceIds) {
    std::string space = text::Trimmed(id);
    if (!space.empty()) out.insert(std::move(space));
  }
  return out;
}

JoinedSpaceUnread joinedSpaceUnread(const SpaceCounts& raw, const std::set<std::string>& joined) {
  JoinedSpaceUnread out;
  int64_t sum = 0;
  for (const auto& space : joined) {
    auto it = raw.find(space);
    const int32_t count = it != raw.end() ? std::max(0, it->second) : 0;
    out.counts[space] = count;
    sum = std::min(sum + count, kCountMax);
  }
  out.total = static_cast<int32_t>(sum);
  return out;
}

SpaceUnreadReport planSpaceUnreadReport(const SpaceCounts& last, int32_t lastTotal, bool totalReported,
                                        const JoinedSpaceUnread& now, bool force) {
  SpaceUnreadReport out;
  for (const auto& [space, count] : now.counts) {
    auto it = last.find(space);
    if (force || it == last.end() || it->second != count) out.spaceEvents[space] = count;
  }
  for (const auto& [space, count] : last) {
    if (!now.counts.contains(space)) out.spaceEvents[space] = 0;
  }
  out.totalEvent = force || !totalReported || lastTotal != now.total;
  return out;
}

}  // namespace pc::api_impl::space_unread
